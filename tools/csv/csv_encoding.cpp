/*
 * Converts between UTF-8 and the other encodings through iconv. A decoder starts with the bytes
 * its caller has already read, refills its own raw buffer from the file, and marks what it cannot
 * convert without stopping. An encoder instead stops at the first character it cannot convert and
 * reports it. Both hold an open iconv descriptor, which is closed when their owning pointer lets
 * go.
 */
#include "tools/csv/csv_encoding.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <iconv.h>

#include "platform/cp437.h"

namespace {

const char* iconv_name(csv_encoding encoding) {
    switch (encoding) {
    case CSV_WINDOWS_1252: return "WINDOWS-1252";
    case CSV_ISO_8859_1: return "ISO-8859-1";
    case CSV_UTF16LE: return "UTF-16LE";
    case CSV_UTF16BE: return "UTF-16BE";
    default: return "UTF-8";
    }
}

// An iconv conversion, closed with its owner.
struct iconv_conversion {
    // iconv_open's failure value, so that a conversion never opened, or refused, is not closed.
    // Copying is deleted because two owners would close one descriptor twice.
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    iconv_conversion() = default;
    iconv_conversion(const iconv_conversion&) = delete;
    iconv_conversion& operator=(const iconv_conversion&) = delete;
    ~iconv_conversion() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

// Either side may be the UTF-8 one, so the encoding to name in the message comes separately.
bool open_conversion(iconv_conversion& c, const char* to, const char* from, csv_encoding encoding, std::string& error) {
    c.cd = iconv_open(to, from);
    if (c.cd != reinterpret_cast<iconv_t>(-1)) return true;
    error = std::string("cannot convert ") + csv_encoding_name(encoding) + " text: " + std::strerror(errno);
    return false;
}

}  // namespace

struct csv_decoder {
    iconv_conversion conversion;
    size_t unit = 1;        // the bytes of the smallest sequence, passed over when one is not in the encoding
    std::vector<char> raw;  // the input as read
    size_t pos = 0;
    size_t len = 0;
    bool at_end = false;
};

struct csv_encoder {
    iconv_conversion conversion;
};

// Deleting needs the complete type, which only this file has; the header merely declares it.
void csv_decoder_deleter::operator()(csv_decoder* decoder) const { delete decoder; }
void csv_encoder_deleter::operator()(csv_encoder* encoder) const { delete encoder; }

csv_decoder_ptr csv_open_decoder(csv_encoding encoding, std::string_view first_bytes, std::string& error) {
    csv_decoder_ptr decoder(new csv_decoder);
    if (!open_conversion(decoder->conversion, "UTF-8", iconv_name(encoding), encoding, error)) return nullptr;
    decoder->unit = encoding == CSV_UTF16LE || encoding == CSV_UTF16BE ? 2 : 1;
    // Room for what the reader has read already, however much that is.
    decoder->raw.resize(std::max<size_t>(1 << 16, first_bytes.size()));
    decoder->len = first_bytes.size();
    std::memcpy(decoder->raw.data(), first_bytes.data(), decoder->len);
    return decoder;
}

size_t csv_decode(csv_decoder& d, std::FILE* file, char* out, size_t room) {
    char* to = out;
    size_t to_left = room;
    for (;;) {
        // A sequence cut off at the end of the bytes read is at most 3 bytes: read on behind it.
        if (d.len - d.pos < 4 && !d.at_end) {
            // The unread tail moves to the front to make room for fread. The ranges may overlap
            // (pos 2, len 5: bytes 2 to 4 go to 0 to 2), hence memmove.
            std::memmove(d.raw.data(), d.raw.data() + d.pos, d.len - d.pos);
            d.len -= d.pos;
            d.pos = 0;
            const size_t got = file ? std::fread(d.raw.data() + d.len, 1, d.raw.size() - d.len, file) : 0;
            // Only a read of nothing ends the input; a short one does not. Without a file, the
            // first bytes are all there is.
            if (got == 0) d.at_end = true;
            d.len += got;
        }
        // A UTF-8 character takes up to 4 bytes, so with 4 left iconv can always write one and the
        // loop moves on. A smaller room would return 0, which callers take for the end.
        if (d.pos == d.len || to_left < 4) break;
        char* from = d.raw.data() + d.pos;
        size_t from_left = d.len - d.pos;
        const size_t result = iconv(d.conversion.cd, &from, &from_left, &to, &to_left);
        d.pos = static_cast<size_t>(from - d.raw.data());
        if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
        if (errno == EINVAL && !d.at_end) continue;  // the rest of the sequence is still to come
        // Not a sequence of the encoding (or one the input ends inside).
        *to++ = CSV_NOT_IN_ENCODING;
        --to_left;
        // UTF-16 steps by 2 to stay aligned with its units; a single odd byte at the end is passed
        // over alone.
        d.pos += std::min(d.unit, d.len - d.pos);
    }
    return static_cast<size_t>(to - out);
}

csv_encoder_ptr csv_open_encoder(csv_encoding encoding, std::string& error) {
    csv_encoder_ptr encoder(new csv_encoder);
    if (!open_conversion(encoder->conversion, iconv_name(encoding), "UTF-8", encoding, error)) return nullptr;
    return encoder;
}

bool csv_encode(csv_encoder& e, std::string_view text, std::string& out, char32_t& lacking) {
    char* from = const_cast<char*>(text.data());
    size_t from_left = text.size();
    std::array<char, 4096> buffer;
    while (from_left) {
        char* to = buffer.data();
        size_t to_left = buffer.size();
        const size_t result = iconv(e.conversion.cd, &from, &from_left, &to, &to_left);
        // Appended before the result is looked at, so that out also holds what was converted ahead
        // of a failure. After E2BIG, from has advanced and the next round goes on there.
        out.append(buffer.data(), static_cast<size_t>(to - buffer.data()));
        if (result == static_cast<size_t>(-1) && errno != E2BIG) {
            // iconv leaves from at the character it stopped on; where that cannot be decoded,
            // U+FFFD is reported.
            if (utf8_decode(std::string_view(from, from_left), lacking) <= 0) lacking = 0xFFFD;
            // Puts the conversion back in its initial state, since csv_append_record uses the same
            // encoder again to find the value at fault.
            iconv(e.conversion.cd, nullptr, nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

std::string_view csv_byte_order_mark(csv_encoding encoding) {
    if (encoding == CSV_UTF16LE) return "\xFF\xFE";
    if (encoding == CSV_UTF16BE) return "\xFE\xFF";
    return {};
}

// Without a mark, encoding keeps the caller's value. Bytes shorter than a mark do not match it.
size_t csv_find_byte_order_mark(std::string_view bytes, csv_encoding& encoding) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        encoding = CSV_UTF8;
        return 3;
    }
    for (const csv_encoding utf16 : {CSV_UTF16LE, CSV_UTF16BE})
        if (bytes.starts_with(csv_byte_order_mark(utf16))) {
            encoding = utf16;
            return 2;
        }
    return 0;
}
