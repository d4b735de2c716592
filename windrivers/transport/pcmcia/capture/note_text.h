// A short line of text built in a fixed buffer, for capture notes: words,
// decimal numbers and bytes in hex. No locale, no stdio, never overflows
// (what does not fit is cut). No platform calls.
#ifndef PCMCIA_NOTE_TEXT_H
#define PCMCIA_NOTE_TEXT_H

#include <cstddef>
#include <cstdint>

class NoteText {
  public:
    static constexpr std::size_t CAPACITY = 1200;

    NoteText& Add(const char* text);
    NoteText& Add(uint64_t number);
    NoteText& AddSigned(int32_t number);
    // Up to shown bytes as "xx xx xx", then " ..." when there were more.
    NoteText& AddHex(const uint8_t* bytes, std::size_t count, std::size_t shown);

    const char* Text() const { return text_; }
    // With the terminating zero.
    std::size_t Size() const { return length_ + 1; }

  private:
    void Put(char c);

    char text_[CAPACITY] = {};
    std::size_t length_ = 0;
};

#endif  // PCMCIA_NOTE_TEXT_H
