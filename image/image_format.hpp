#pragma once
// The title image file's layout: a 7-byte header, then the bytes it places in order. The
// loader reads it and the converter (tools/) writes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sqf::image_format {

// The header: the marker byte, then three 16-bit words, least significant byte first.
inline constexpr std::size_t header_size = 7;
// A well-formed image starts with it; the loader does not look.
inline constexpr std::uint8_t marker = 0xFD;
// The region the data goes to: the colour text screen, a cell's code then its attribute.
inline constexpr std::uint16_t text_screen_segment = 0xB800;

struct Header {
  std::uint8_t marker = image_format::marker;
  std::uint16_t segment = text_screen_segment;
  std::uint16_t offset = 0;  // the byte address in the region of the first data byte
  std::uint16_t length = 0;  // the count of data bytes that follow the header
};

constexpr Header read_header(std::span<const std::uint8_t, header_size> bytes) {
  const auto word = [&bytes](std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
  };
  return {bytes[0], word(1), word(3), word(5)};
}

constexpr std::array<std::uint8_t, header_size> header_bytes(const Header& header) {
  const auto low = [](std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); };
  const auto high = [](std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); };
  return {header.marker,       low(header.segment), high(header.segment), low(header.offset),
          high(header.offset), low(header.length),  high(header.length)};
}

}  // namespace sqf::image_format
