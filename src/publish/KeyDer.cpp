#include "publish/KeyDer.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vt {
namespace {

using TBytes = std::vector<uint8_t>;
using TView = std::span<const uint8_t>;

constexpr uint8_t KInteger = 0x02, KBitString = 0x03, KOctetString = 0x04, KOid = 0x06,
                  KSequence = 0x30, KExplicit0 = 0xa0, KExplicit1 = 0xa1;
// 1.2.840.10045.2.1 (ecPublicKey) and 1.2.840.10045.3.1.7 (prime256v1), as DER contents.
constexpr uint8_t KEcPublicKeyOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t KP256Oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr char KBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void NotAKey() {
  throw std::runtime_error("not a P-256 private key");
}

// Reads DER elements one after another from a buffer; raises on anything malformed.
class TDerReader {
 public:
  explicit TDerReader(TView Data) : FData(Data) {}
  bool AtEnd() const { return FPos == FData.size(); }
  bool NextIs(uint8_t Tag) const { return !AtEnd() && FData[FPos] == Tag; }

  // The contents of the next element, which must have Tag.
  TView Read(uint8_t Tag) {
    if (!NextIs(Tag) || FData.size() - FPos < 2)
      NotAKey();
    ++FPos;
    size_t length = FData[FPos++];
    if (length & 0x80) {
      const size_t count = length & 0x7f;
      if (count == 0 || count > 3 || FData.size() - FPos < count)
        NotAKey();
      length = 0;
      for (size_t i = 0; i < count; ++i)
        length = length << 8 | FData[FPos++];
    }
    if (FData.size() - FPos < length)
      NotAKey();
    const TView contents = FData.subspan(FPos, length);
    FPos += length;
    return contents;
  }

 private:
  TView FData;
  size_t FPos = 0;
};

bool Equal(TView A, TView B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end());
}

// An unsigned big-endian integer of at most 32 significant bytes, left-padded to 32.
std::array<uint8_t, 32> Padded(TView Value) {
  while (!Value.empty() && Value.front() == 0)
    Value = Value.subspan(1);
  if (Value.size() > 32)
    NotAKey();
  std::array<uint8_t, 32> out{};
  std::copy(Value.begin(), Value.end(), out.end() - Value.size());
  return out;
}

// The uncompressed point 04 || X || Y of a BIT STRING with no unused bits.
void ReadPoint(TView Bits, TEcKeyBytes& Key) {
  if (Bits.size() != 66 || Bits[0] != 0 || Bits[1] != 0x04)
    NotAKey();
  std::copy(Bits.begin() + 2, Bits.begin() + 34, Key.X.begin());
  std::copy(Bits.begin() + 34, Bits.end(), Key.Y.begin());
}

// SEC1 ECPrivateKey; the curve, when named, must be P-256 (PKCS#8 names it outside).
TEcKeyBytes ReadSec1(TView Der) {
  TDerReader outer(Der);
  TDerReader key(outer.Read(KSequence));
  if (!Equal(key.Read(KInteger), std::array<uint8_t, 1>{1}))
    NotAKey();
  TEcKeyBytes result;
  result.D = Padded(key.Read(KOctetString));
  if (key.NextIs(KExplicit0) && !Equal(TDerReader(key.Read(KExplicit0)).Read(KOid), KP256Oid))
    NotAKey();
  if (!key.NextIs(KExplicit1))
    NotAKey();  // no public point: CNG cannot take the key without it
  ReadPoint(TDerReader(key.Read(KExplicit1)).Read(KBitString), result);
  return result;
}

TEcKeyBytes ReadPkcs8(TView Der) {
  TDerReader outer(Der);
  TDerReader info(outer.Read(KSequence));
  const TView version = info.Read(KInteger);
  if (version.size() != 1 || version[0] > 1)
    NotAKey();
  TDerReader algorithm(info.Read(KSequence));
  if (!Equal(algorithm.Read(KOid), KEcPublicKeyOid) || !Equal(algorithm.Read(KOid), KP256Oid))
    NotAKey();
  return ReadSec1(info.Read(KOctetString));
}

int Base64Value(char Char) {
  const char* at = std::find(KBase64, KBase64 + 64, Char);
  return at == KBase64 + 64 ? -1 : static_cast<int>(at - KBase64);
}

TBytes Base64Decode(std::string_view Text) {
  TBytes bytes;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : Text) {
    if (c == '=' || static_cast<unsigned char>(c) <= ' ')
      continue;
    const int value = Base64Value(c);
    if (value < 0)
      NotAKey();
    bits = bits << 6 | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return bytes;
}

std::string Base64Lines(TView Bytes) {
  std::string text;
  for (size_t i = 0; i < Bytes.size(); i += 3) {
    const size_t left = Bytes.size() - i;
    const uint32_t group =
        Bytes[i] << 16 | (left > 1 ? Bytes[i + 1] << 8 : 0) | (left > 2 ? Bytes[i + 2] : 0);
    for (size_t k = 0; k < 4; ++k)
      text += k <= left ? KBase64[(group >> (18 - 6 * k)) & 63] : '=';
    if ((i + 3) % 48 == 0 || left <= 3)
      text += '\n';  // 64 characters a line, as OpenSSL writes them
  }
  return text;
}

// The base64 body of the first "-----BEGIN Label-----" block, decoded; empty when none.
TBytes PemBlock(const std::string& Pem, const std::string& Label) {
  const std::string begin = "-----BEGIN " + Label + "-----";
  const std::string end = "-----END " + Label + "-----";
  const size_t start = Pem.find(begin);
  if (start == std::string::npos)
    return {};
  const size_t stop = Pem.find(end, start);
  if (stop == std::string::npos)
    NotAKey();
  const size_t body = start + begin.size();
  return Base64Decode(std::string_view(Pem).substr(body, stop - body));
}

TBytes Element(uint8_t Tag, TView Contents) {
  TBytes out{Tag};
  if (Contents.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(Contents.size()));
  } else {
    out.push_back(0x81);  // every element of a P-256 key is shorter than 256 bytes
    out.push_back(static_cast<uint8_t>(Contents.size()));
  }
  out.insert(out.end(), Contents.begin(), Contents.end());
  return out;
}

TBytes Join(std::initializer_list<TBytes> Parts) {
  TBytes out;
  for (const TBytes& part : Parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace

TEcKeyBytes ReadP256KeyPem(const std::string& Pem) {
  if (Pem.find("ENCRYPTED") != std::string::npos)
    throw std::runtime_error("encrypted private keys are not supported");
  const TBytes pkcs8 = PemBlock(Pem, "PRIVATE KEY");
  if (!pkcs8.empty())
    return ReadPkcs8(pkcs8);
  const TBytes sec1 = PemBlock(Pem, "EC PRIVATE KEY");
  if (!sec1.empty())
    return ReadSec1(sec1);
  NotAKey();
}

std::string WriteP256KeyPem(const TEcKeyBytes& Key) {
  TBytes point{0x00, 0x04};
  point.insert(point.end(), Key.X.begin(), Key.X.end());
  point.insert(point.end(), Key.Y.begin(), Key.Y.end());
  // SEC1 inside PKCS#8 leaves out the curve, which the algorithm identifier names.
  const TBytes sec1 = Element(
      KSequence, Join({Element(KInteger, std::array<uint8_t, 1>{1}), Element(KOctetString, Key.D),
                       Element(KExplicit1, Element(KBitString, point))}));
  const TBytes algorithm =
      Element(KSequence, Join({Element(KOid, KEcPublicKeyOid), Element(KOid, KP256Oid)}));
  const TBytes pkcs8 = Element(KSequence, Join({Element(KInteger, std::array<uint8_t, 1>{0}),
                                                algorithm, Element(KOctetString, sec1)}));
  return "-----BEGIN PRIVATE KEY-----\n" + Base64Lines(pkcs8) + "-----END PRIVATE KEY-----\n";
}

}  // namespace vt
