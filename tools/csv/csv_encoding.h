#pragma once
// CSV text in an encoding other than UTF-8, converted through iconv: read as UTF-8 (csv_decoder,
// which the reader fills its buffer through) and UTF-8 written in the encoding (csv_encoder).
// UTF-8 itself has neither: its bytes pass as they are.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "tools/csv/csv_dialect.h"

// A byte sequence that the input's encoding does not have is read as the byte FF, which UTF-8
// never holds, so that the value it stands in is refused as "not ... text" and its row named.
constexpr char CSV_NOT_IN_ENCODING = '\xFF';

struct csv_decoder;
struct csv_encoder;
struct csv_decoder_deleter {
    void operator()(csv_decoder* decoder) const;
};
struct csv_encoder_deleter {
    void operator()(csv_encoder* encoder) const;
};
using csv_decoder_ptr = std::unique_ptr<csv_decoder, csv_decoder_deleter>;
using csv_encoder_ptr = std::unique_ptr<csv_encoder, csv_encoder_deleter>;

// A decoder from the encoding (not UTF-8) that starts with the bytes already read; null with the
// reason when iconv has no such conversion.
csv_decoder_ptr csv_open_decoder(csv_encoding encoding, std::string_view first_bytes, std::string& error);

// Up to room bytes of UTF-8 (room at least 4), read from the file as needed; 0 at the end.
size_t csv_decode(csv_decoder& decoder, std::FILE* file, char* out, size_t room);

// An encoder into the encoding (not UTF-8); null with the reason when iconv has no such conversion.
csv_encoder_ptr csv_open_encoder(csv_encoding encoding, std::string& error);

// Appends the UTF-8 text in the encoder's encoding; false, with lacking the first character that
// the encoding does not have, when it cannot (out then holds what came before it).
bool csv_encode(csv_encoder& encoder, std::string_view text, std::string& out, char32_t& lacking);

// The byte order mark a file in the encoding begins with: UTF-16's, so that dbimport knows it;
// none for the others.
std::string_view csv_byte_order_mark(csv_encoding encoding);

// The encoding that a byte order mark at the start of the bytes names, and the mark's length
// (0 when there is none).
size_t csv_find_byte_order_mark(std::string_view bytes, csv_encoding& encoding);
