// P-256 private keys in OpenSSL's PEM forms, read and written without OpenSSL.

#include "publish/KeyDer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "format/Digest.h"

namespace vt {
namespace {

// The committed development key's public point (its SEC1 form below was written by
// `openssl ec`; the others by `openssl ec -no_public` and `openssl pkcs8 -topk8` of a P-384 key).
constexpr char KDevX[] = "a6ea7bd5f9a3ec911e77cf2274957f62a5e0948febc694729c032cc72ab16ca0";
constexpr char KDevY[] = "e14f1a5e2379d9527a412a05ea5fcd9f9613e8dd11d1faa0c69dda0669f8e133";
constexpr char KDevD[] = "5c834f3d36017445d58fba27483a192f422f28c1f4739ed66de7cbf184aa0f7f";

constexpr char KDevSec1[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIFyDTz02AXRF1Y+6J0g6GS9CLyjB9HOe1m3ny/GEqg9/oAoGCCqGSM49\n"
    "AwEHoUQDQgAEpup71fmj7JEed88idJV/YqXglI/rxpRynAMsxyqxbKDhTxpeI3nZ\n"
    "UnpBKgXqX82flhPo3RHR+qDGndoGafjhMw==\n"
    "-----END EC PRIVATE KEY-----\n";

constexpr char KDevNoPublic[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MDECAQEEIFyDTz02AXRF1Y+6J0g6GS9CLyjB9HOe1m3ny/GEqg9/oAoGCCqGSM49\n"
    "AwEH\n"
    "-----END EC PRIVATE KEY-----\n";

constexpr char KP384[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDB71Gf6tiucDYBGJZuS\n"
    "RH7SYDQ3pPWZA/IP9sdX7+SbL+BaNyAxzwf2W3w4Ogr64wqhZANiAARzKJs89Bs+\n"
    "igmA3sMw1TSmtRTgzixho/M9h6J7P5sfvnE0xDkp2xOdhMbn/J+3FcKQkbX3yVJI\n"
    "YeEVNbR5a+ZXwCyIufRf9fh6neovcaOEpULkHe3DxygaCxccksBR6bs=\n"
    "-----END PRIVATE KEY-----\n";

std::string DevKeyPem() {
  std::ifstream in(VT_SOURCE_DIR "/keys/dev-release-key.pem", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ExpectDevKey(const TEcKeyBytes& Key) {
  EXPECT_EQ(BytesToHex(Key.X), KDevX);
  EXPECT_EQ(BytesToHex(Key.Y), KDevY);
  EXPECT_EQ(BytesToHex(Key.D), KDevD);
}

std::string ErrorOf(const std::string& Pem) {
  try {
    ReadP256KeyPem(Pem);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

TEST(KeyDer, ReadsPkcs8AndSec1ToTheSameKey) {
  const std::string pkcs8 = DevKeyPem();
  ASSERT_FALSE(pkcs8.empty());
  ExpectDevKey(ReadP256KeyPem(pkcs8));
  ExpectDevKey(ReadP256KeyPem(KDevSec1));
  // `openssl ecparam -genkey` writes the curve's parameters first; Windows line ends too.
  std::string withParams =
      "-----BEGIN EC PARAMETERS-----\r\nBggqhkjOPQMBBw==\r\n-----END EC PARAMETERS-----\r\n";
  for (const char c : std::string(KDevSec1))
    withParams += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ExpectDevKey(ReadP256KeyPem(withParams));
}

TEST(KeyDer, WritesPkcs8ExactlyAsOpensslDoes) {
  const std::string pkcs8 = DevKeyPem();
  EXPECT_EQ(WriteP256KeyPem(ReadP256KeyPem(pkcs8)), pkcs8);
  EXPECT_EQ(WriteP256KeyPem(ReadP256KeyPem(KDevSec1)), pkcs8);
}

TEST(KeyDer, ShortScalarsAreLeftPadded) {
  TEcKeyBytes key = ReadP256KeyPem(DevKeyPem());
  key.D.fill(0);
  key.D[31] = 7;
  const TEcKeyBytes back = ReadP256KeyPem(WriteP256KeyPem(key));
  EXPECT_EQ(back.D, key.D);
  EXPECT_EQ(back.X, key.X);
}

TEST(KeyDer, RefusesWhatItCannotSignWith) {
  EXPECT_EQ(ErrorOf(KP384), "not a P-256 private key");
  EXPECT_EQ(ErrorOf(KDevNoPublic), "not a P-256 private key");
  EXPECT_EQ(ErrorOf(""), "not a P-256 private key");
  EXPECT_EQ(ErrorOf("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
            "not a P-256 private key");
  EXPECT_EQ(ErrorOf("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n"
                    "-----END ENCRYPTED PRIVATE KEY-----\n"),
            "encrypted private keys are not supported");
  // Cut short, a character outside base64, a missing end line: refused, never read past.
  const std::string pkcs8 = DevKeyPem();
  const size_t body = pkcs8.find('\n') + 1;
  for (size_t cut = body; cut < pkcs8.size() - 30; cut += 7) {
    const std::string shortened = pkcs8.substr(0, cut) + "\n-----END PRIVATE KEY-----\n";
    EXPECT_EQ(ErrorOf(shortened), "not a P-256 private key") << cut;
  }
  std::string bad = pkcs8;
  bad[body + 5] = '*';
  EXPECT_EQ(ErrorOf(bad), "not a P-256 private key");
  EXPECT_EQ(ErrorOf(pkcs8.substr(0, pkcs8.find("-----END"))), "not a P-256 private key");
}

}  // namespace
}  // namespace vt
