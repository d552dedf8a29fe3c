#include "common/text/base64.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(encodeBase64(""), "");
  EXPECT_EQ(encodeBase64("f"), "Zg==");
  EXPECT_EQ(encodeBase64("fo"), "Zm8=");
  EXPECT_EQ(encodeBase64("foo"), "Zm9v");
  EXPECT_EQ(encodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(encodeBase64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Base64, DecodesWhatItEncodes) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 37) {
    auto decoded = decodeBase64(encodeBase64(all.substr(0, n)));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, all.substr(0, n));
  }
}

TEST(Base64, SkipsLineBreaksOnly) {
  auto decoded = decodeBase64("Zm9v\r\nYm\nFy\r");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, "foobar");
}

TEST(Base64, RefusesWhatAStrictDecoderRefuses) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"Zg", "illegal base64 data at input byte 2"},         // padding missing
      {"Zm8", "illegal base64 data at input byte 3"},        // padding missing
      {"Zm9v Zm9v", "illegal base64 data at input byte 4"},  // a blank
      {"Zm9v\tZm9v", "illegal base64 data at input byte 4"},
      {"Zm-v", "illegal base64 data at input byte 2"},  // URL alphabet
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zg=a", "illegal base64 data at input byte 3"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},  // data after the padding
      {"=", "illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeBase64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().text(), c.error) << c.text;
  }
}

// Some encoders leave the bits before the padding set; the bytes are read all the same, the
// unused bits dropped, as common decoders do.
TEST(Base64, DecodesSetBitsBeforePadding) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"QR==", "A"},  {"QQ==", "A"},  {"AB==", std::string(1, '\0')}, {"Zh==", "f"},
      {"Zm9=", "fo"}, {"Zm8=", "fo"}, {"Zm9vZm\r\n9=", "foofo"},      {"Zm9vZm\r\n8=", "foofo"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeBase64(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().text();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

// The text of a file decoded where it lies comes in pieces that end anywhere: whatever the
// cuts, the bytes and the errors are those of the whole text.
TEST(Base64, DecodesPiecesAsTheWholeText) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string texts[] = {
      encodeBase64(all),
      encodeBase64(all.substr(0, 100)),
      encodeBase64(all.substr(0, 101)),
      "Zm9v\r\nYm\nFy\r",
      "Zm9vZm\r\n9=",
      "QR==\n",
      "Zg",
      "Zm8",
      "Zm9v Zm9v",
      "Zm-v",
      "Z===",
      "Zg=a",
      "Zg==Zg==",
      "Zg==\r\nZ",
      "=",
      "",
      "\r\n",
  };
  const auto decodeInPieces = [](std::string_view text, std::vector<size_t> cuts) {
    Base64Decoder decoder;
    std::string out;
    size_t from = 0;
    cuts.push_back(text.size());
    for (size_t cut : cuts) {
      const std::string_view piece = text.substr(from, cut - from);
      std::string room(Base64Decoder::maxDecodedSize(piece.size()), '\0');
      auto written = decoder.decode(piece, room.data());
      if (!written) return Result<std::string>(written.error());
      out.append(room, 0, *written);
      from = cut;
    }
    if (Status ended = decoder.finish(); !ended) return Result<std::string>(ended.error());
    return Result<std::string>(out);
  };
  const auto same = [](const Result<std::string>& a, const Result<std::string>& b) {
    if (a.ok() != b.ok()) return false;
    return a ? *a == *b : a.error().text() == b.error().text();
  };
  for (const std::string& text : texts) {
    const auto whole = decodeBase64(text);
    std::vector<size_t> everyByte;
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_TRUE(same(decodeInPieces(text, {cut}), whole)) << text << " cut at " << cut;
      for (size_t second = cut; second <= text.size(); second += 3) {
        EXPECT_TRUE(same(decodeInPieces(text, {cut, second}), whole))
            << text << " cut at " << cut << " and " << second;
      }
      everyByte.push_back(cut);
    }
    EXPECT_TRUE(same(decodeInPieces(text, everyByte), whole)) << text << " a byte at a time";
  }
}

}  // namespace
}  // namespace orvane
