/* A password held in one fixed buffer that is wiped when it goes away, so no
   copy of it is left behind in freed memory. */
#pragma once

#include <string.h>

#include <cstddef>
#include <string_view>

// Zeroes memory that held a secret. The writes go through a volatile pointer,
// so the compiler cannot drop them as stores to memory that dies right after.
inline void WipeBytes(void *bytes, size_t length)
{
    volatile unsigned char *at = static_cast<volatile unsigned char *>(bytes);
    while (length--)
        *at++ = 0;
}

class SecretBytes {
public:
    static constexpr size_t Capacity = 1024;   // far above any password the stub accepts

    SecretBytes() = default;
    ~SecretBytes() { Wipe(); }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    SecretBytes(SecretBytes &&other) noexcept { *this = static_cast<SecretBytes &&>(other); }
    SecretBytes &operator=(SecretBytes &&other) noexcept
    {
        if (this != &other) {
            Wipe();
            memcpy(bytes_, other.bytes_, other.length_);
            length_ = other.length_;
            other.Wipe();
        }
        return *this;
    }

    // False when the buffer is full; nothing is appended then.
    bool Append(std::string_view text)
    {
        if (text.size() > Capacity - length_)
            return false;
        memcpy(bytes_ + length_, text.data(), text.size());
        length_ += text.size();
        return true;
    }
    void RemoveLast() { if (length_) bytes_[--length_] = 0; }
    void Wipe() { WipeBytes(bytes_, sizeof bytes_); length_ = 0; }

    std::string_view View() const { return {bytes_, length_}; }
    size_t Size() const { return length_; }
    bool Empty() const { return length_ == 0; }

private:
    char bytes_[Capacity] = {};
    size_t length_ = 0;
};
