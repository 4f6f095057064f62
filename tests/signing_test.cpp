// The publisher's signer as both platforms build it (OpenSSL on Linux, CNG on Windows): the same
// key files, and signatures that the launcher's check accepts wherever they were made.

#include <gtest/gtest.h>

#include <string>

#include "format/Digest.h"
#include "publish/Signer.h"

namespace vt {
namespace {

constexpr char KDevKey[] = VT_SOURCE_DIR "/keys/dev-release-key.pem";
constexpr char KDevX[] = "a6ea7bd5f9a3ec911e77cf2274957f62a5e0948febc694729c032cc72ab16ca0";
constexpr char KDevY[] = "e14f1a5e2379d9527a412a05ea5fcd9f9613e8dd11d1faa0c69dda0669f8e133";

TBytes Bytes(const std::string& Text) {
  return TBytes(Text.begin(), Text.end());
}

TEST(Signing, DevKeyLoadsWithItsKnownPoint) {
  const TSigningKey key = TSigningKey::Load(KDevKey);
  EXPECT_EQ(key.PublicX(), KDevX);
  EXPECT_EQ(key.PublicY(), KDevY);
}

TEST(Signing, SignaturesVerifyUnderTheKeyOnly) {
  const TSigningKey key = TSigningKey::Load(KDevKey);
  const TBytes data = Bytes("{\"format\": 2, \"build\": 9}\n");
  const std::string signature = key.Sign(data);
  ASSERT_EQ(signature.size(), 128u);
  EXPECT_TRUE(VerifySignatureWithKey(data, signature, KDevX, KDevY));
  // ECDSA is randomised: a second signature differs and verifies as well.
  const std::string again = key.Sign(data);
  EXPECT_NE(again, signature);
  EXPECT_TRUE(VerifySignatureWithKey(data, again, KDevX, KDevY));
  EXPECT_FALSE(
      VerifySignatureWithKey(Bytes("{\"format\": 2, \"build\": 8}\n"), signature, KDevX, KDevY));
  const TSigningKey other = TSigningKey::Generate();
  EXPECT_FALSE(VerifySignatureWithKey(data, signature, other.PublicX(), other.PublicY()));
  EXPECT_TRUE(VerifySignatureWithKey({}, other.Sign({}), other.PublicX(), other.PublicY()));
}

TEST(Signing, GeneratedKeysSurviveTheirPem) {
  const TSigningKey key = TSigningKey::Generate();
  const std::string pem = key.Pem();
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem;
  const TSigningKey back = TSigningKey::FromPem(pem);
  EXPECT_EQ(back.PublicX(), key.PublicX());
  EXPECT_EQ(back.PublicY(), key.PublicY());
  EXPECT_EQ(back.Pem(), pem);
  const TBytes data = Bytes("x");
  EXPECT_TRUE(VerifySignatureWithKey(data, back.Sign(data), key.PublicX(), key.PublicY()));
  EXPECT_NE(TSigningKey::Generate().PublicX(), key.PublicX());
}

TEST(Signing, SignatureMadeByOpensslVerifies) {
  // `openssl dgst -sha256 -sign keys/dev-release-key.pem` of this text on Linux, as r||s.
  const std::string signature =
      "6017ad97b27f36a6069863505b386d757553e38d3d231423a55a4948df2ea56d"
      "dbdee1a06fafd5a760f925a07a89b3b33e0578c382134f08d164ff5367693f5a";
  EXPECT_TRUE(VerifySignatureWithKey(Bytes("signed on Linux\n"), signature, KDevX, KDevY));
  EXPECT_FALSE(VerifySignatureWithKey(Bytes("signed on Linux"), signature, KDevX, KDevY));
}

TEST(Signing, UnreadableKeyFilesAreNamed) {
  const std::string missing = VT_SOURCE_DIR "/keys/no-such-key.pem";
  try {
    TSigningKey::Load(missing);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind(missing + ": ", 0), 0u) << error.what();
  }
  EXPECT_THROW(TSigningKey::FromPem("not a key"), std::runtime_error);
}

}  // namespace
}  // namespace vt
