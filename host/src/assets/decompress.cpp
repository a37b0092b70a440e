// Serving an embedded file: its Brotli stream decompressed.
#include "assets/assets.h"

#include <brotli/decode.h>

namespace lv::assets {

std::optional<std::vector<std::uint8_t>> decompress(const Asset& asset) {
    std::vector<std::uint8_t> out(asset.size);
    std::size_t got = out.size();
    // One extra byte of room would hide a stream longer than recorded, so the
    // size check below also catches a table that is out of step with its data.
    if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &got,
                                out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        got != asset.size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace lv::assets
