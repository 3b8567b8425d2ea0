// The host key decoder, on whatever a terminal may send. Input: one byte of cut points, then the
// terminal's bytes.
//
// Oracle: bytes that arrive in pieces decode to the keys that they give in one piece, since a
// sequence cut off at the end of a piece is kept for the next.

#include <string>
#include <vector>

#include "platform/keys.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in{{data, size}};
    const unsigned piece = 1 + in.byte() % 16;
    const std::string_view bytes = in.rest_text();

    std::vector<uint16_t> whole;
    const size_t used = pc_decode_keys(bytes, true, whole);
    if (used > bytes.size()) fuzz_fault("the decoder used more bytes than it was given");

    std::vector<uint16_t> pieces;
    std::string pending;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        pending.append(bytes.substr(at, piece));
        const bool last = at + piece >= bytes.size();
        const size_t consumed = pc_decode_keys(pending, last, pieces);
        if (consumed > pending.size()) fuzz_fault("the decoder used more bytes than it was given");
        pending.erase(0, consumed);
    }
    if (pieces != whole) fuzz_fault("keys differ when the bytes come in pieces");
    return 0;
}
