/*
 * Turns a request path into a page body with its MIME type. The path is normalised, its suffix
 * picks the type, and the embedded Brotli data under that path is unpacked in memory. A failure at
 * any step gives no value, so a caller can't tell an unknown page from a damaged one.
 */
#include "app/builtin_pages.h"

#include <brotli/decode.h>

#include <string>

#include "base/embedded.h"

namespace corvane {
namespace {

struct PageType {
    std::string_view suffix;
    const char* mime;
};

constexpr PageType PAGE_TYPES[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
};

std::optional<std::string> decompress(std::string_view data) {
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    const auto* next_in = reinterpret_cast<const uint8_t*>(data.data());
    size_t available_in = data.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass drains up to 16 KiB into the result. The whole input is given up front, so a
    // truncated stream ends the loop asking for more input and counts as a failure.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[16384];
        uint8_t* next_out = buffer;
        size_t available_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace

std::optional<BuiltinAsset> builtin_page(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Both an empty path and "/" arrive here empty and get the start page.
    if (path.empty()) path = "index.html";
    for (const auto& type : PAGE_TYPES) {
        // A path with none of the listed suffixes is never looked up.
        if (!path.ends_with(type.suffix)) continue;
        auto data = embedded(path);
        if (!data) return std::nullopt;
        auto body = decompress(*data);
        if (!body) return std::nullopt;
        return BuiltinAsset{std::move(*body), type.mime};
    }
    return std::nullopt;
}

}  // namespace corvane
