/*
 * Converts raw bytes to and from Base64 text in two alphabets, and to and from lower-case hex. One
 * encode routine and one decode routine do the Base64 work for both alphabets; the public
 * functions only choose the alphabet, its decode table and whether padding is written. The decode
 * tables are built at compile time from the alphabets and map each character back to its 6-bit
 * value. Decoding checks characters, length and padding before it produces any bytes, and it also
 * checks the leftover bits of the last character.
 */
#include "crypto/encoding.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>

namespace ovt::crypto {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::int8_t, 256>;

// Each byte maps to its index in the alphabet and every other byte maps to -1. '=' is in neither
// alphabet, so it maps to -1 and the decoder has to recognise it separately.
constexpr DecodeTable make_table(std::string_view alphabet) {
    DecodeTable t{};
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr DecodeTable kStandardTable = make_table(kStandard);
constexpr DecodeTable kUrlSafeTable = make_table(kUrlSafe);

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Reserves four characters per started group of three bytes, which is the padded length; for 4
    // bytes that is (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    // One or two trailing bytes are zero-filled to 24 bits and emit 2 or 3 characters. For
    // example, the single byte 0x4D gives v = 0x4D0000 and indexes 19 and 16, then "==" if padding
    // is on.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = byte(i) << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        if (pad) out += '=';
    }
    return out;
}

Result<std::string> decode(std::string_view text, const DecodeTable& table, Base64Padding padding) {
    std::size_t pads = 0;
    while (pads < text.size() && pads < 2 && text[text.size() - 1 - pads] == '=') ++pads;
    // At most two trailing '=' are removed. A third '=' stays in the body, and the character loop
    // reports it as invalid padding.
    const std::string_view body = text.substr(0, text.size() - pads);

    // Characters are checked before length, so an '=' inside the text is reported as padding and
    // any other stray byte is reported by its offset.
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (table[c] >= 0) continue;
        if (c == '=') return fail("The Base64 text has invalid padding.");
        return fail(fmt::format("The Base64 text has an invalid character at offset {}.", i));
    }
    if ((pads > 0 || padding == Base64Padding::required) && text.size() % 4 != 0)
        return fail("The Base64 text has an invalid length.");
    // A body of 4k+1 characters leaves 6 bits, which cannot complete a byte.
    if (body.size() % 4 == 1) return fail("The Base64 text has an invalid length.");
    // With pads present, the body remainder plus the pads must fill a group: 2 characters with
    // "==" or 3 with "=". A full group followed by '=' fails.
    if (pads > 0 && body.size() % 4 + pads != 4) return fail("The Base64 text has invalid padding.");

    std::string out;
    out.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char ch : body) {
        // acc is unsigned and is never masked, so high bits fall off as it shifts. Each output
        // byte only needs the low 14 bits at most, so the output stays correct.
        acc = acc << 6 | static_cast<std::uint32_t>(table[static_cast<unsigned char>(ch)]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xff);
        }
    }
    // Bits left over must be zero, or two texts would decode to the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail(fmt::format("The Base64 text has an invalid last character at offset {}.", body.size() - 1));
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

Result<std::string> base64_decode(std::string_view text, Base64Padding padding) {
    return decode(text, kStandardTable, padding);
}

// Unlike the standard form, this writes no '=', so the output length is not always a multiple of
// 4.
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

Result<std::string> base64url_decode(std::string_view text, Base64Padding padding) {
    return decode(text, kUrlSafeTable, padding);
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Result<std::string> from_hex(std::string_view text) {
    // Refusing an odd count up front also keeps text[i + 1] inside the text.
    if (text.size() % 2 != 0) return fail("The hex text has an odd number of digits.");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        // The offset names the first bad digit of the pair: i for the high digit, otherwise i + 1.
        if (hi < 0 || lo < 0)
            return fail(fmt::format("The hex text has an invalid character at offset {}.", hi < 0 ? i : i + 1));
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

}  // namespace ovt::crypto
