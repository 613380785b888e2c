#include "charset/cp437.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <string>

namespace sqf {
namespace {

// The C library's own CP437 conversion of one byte, as UTF-8.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::string convert(std::string in) {
    std::array<char, 16> buffer{};
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1))
      return "<failed>";
    return std::string(buffer.data(), dst);
  }

 private:
  iconv_t cd_;
};

TEST(Cp437, UpperHalfMatchesTheSystemConversionBothWays) {
  Iconv to_utf8("UTF-8", "CP437");
  Iconv to_cp437("CP437", "UTF-8");
  ASSERT_TRUE(to_utf8.ok() && to_cp437.ok()) << "the C library has no CP437 conversion";
  for (int code = 128; code < 256; ++code) {
    const std::string byte(1, static_cast<char>(code));
    EXPECT_EQ(cp437_utf8(static_cast<std::uint8_t>(code)), to_utf8.convert(byte))
        << "code " << code;
    EXPECT_EQ(to_cp437.convert(std::string(cp437_utf8(static_cast<std::uint8_t>(code)))), byte)
        << "code " << code;
  }
}

TEST(Cp437, ControlCodesShowAsTheirPictures) {
  std::string pictures;
  for (int code = 1; code < 32; ++code) pictures += cp437_utf8(static_cast<std::uint8_t>(code));
  EXPECT_EQ(pictures, "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(cp437_utf8(0), " ");
  EXPECT_EQ(cp437_utf8(127), "⌂");
  // The presenter echoes these codes as bytes of their own.
  for (int code = 0x20; code <= 0x7e; ++code)
    EXPECT_EQ(cp437_utf8(static_cast<std::uint8_t>(code)), std::string(1, static_cast<char>(code)));
}

TEST(Cp437, EveryGlyphFromSpaceUpTypesBackAsItsCode) {
  for (int code = 32; code < 256; ++code) {
    if (code == 127) continue;
    EXPECT_EQ(unicode_to_cp437(cp437_unicode(static_cast<std::uint8_t>(code))), code)
        << "code " << code;
  }
}

TEST(Cp437, TypedCharacters) {
  struct Case {
    char32_t typed;
    int code;
  };
  const Case cases[] = {
      {U'é', 0x82}, {U'½', 0xAB},        {U'█', 0xDB},
      {U'ß', 0xE1}, {U'\u00A0', 0xFF},   {U'a', 'a'},
      {U'~', '~'},  {U'\x03', 3},        {U'\x7F', 127},
      {U'€', -1},   {U'☺', -1},          {U'♥', -1},
      {U'⌂', -1},   {U'\u0080', -1},     {U'\u00C0', -1},
      {U'β', -1},   {U'\U0001F600', -1}, {char32_t{0x110000}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unicode_to_cp437(c.typed), c.code)
        << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c.typed);
}

}  // namespace
}  // namespace sqf
