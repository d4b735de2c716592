// Readable pages followed by one unreadable page, for the probe of a
// write's buffer: more readable pages than the probe takes in one system
// call. Mapped once for the whole run.
#ifndef PCMCIA_TESTS_STANDIN_GUARDED_PAGES_H
#define PCMCIA_TESTS_STANDIN_GUARDED_PAGES_H

#include <cstddef>
#include <cstdint>

constexpr std::size_t GUARDED_READABLE_PAGES = 70;

std::size_t PageSize();
// The first readable page; null when the mapping failed.
std::uint8_t* GuardedPages();
// Just past the readable pages.
std::uint8_t* UnreadablePage();

#endif  // PCMCIA_TESTS_STANDIN_GUARDED_PAGES_H
