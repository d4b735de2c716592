/*
 * Builds the line one character at a time through Put, which alone checks the room and keeps the
 * text terminated after every step.
 */
#include "note_text.h"

void NoteText::Put(char c) {
    if (length_ + 1 < CAPACITY) {
        text_[length_++] = c;
        text_[length_] = '\0';
    }
}

NoteText& NoteText::Add(const char* text) {
    for (; *text != '\0'; ++text) {
        Put(*text);
    }
    return *this;
}

NoteText& NoteText::Add(uint64_t number) {
    // Twenty digits hold the largest 64-bit number. They come out lowest first and are put in
    // reverse; the do loop makes 0 give "0".
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0) {
        Put(digits[--count]);
    }
    return *this;
}

NoteText& NoteText::AddSigned(int32_t number) {
    if (number < 0) {
        Put('-');
        // Widened before negating, as the lowest int32_t has no positive counterpart in 32 bits.
        return Add(static_cast<uint64_t>(-static_cast<int64_t>(number)));
    }
    return Add(static_cast<uint64_t>(number));
}

NoteText& NoteText::AddHex(const uint8_t* bytes, std::size_t count, std::size_t shown) {
    static const char DIGITS[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count && i < shown; ++i) {
        if (i > 0) {
            Put(' ');
        }
        Put(DIGITS[bytes[i] >> 4]);
        Put(DIGITS[bytes[i] & 0x0F]);
    }
    if (count > shown) {
        Add(" ...");
    }
    return *this;
}
