// minisign public keys and signatures (Ed25519; BLAKE2b-512 when prehashed).
#include <sodium.h>

#include <cstring>

#include "updates/updates.hpp"

namespace updates {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The buffer has the input's size, which is enough since base64 decodes to fewer bytes; whitespace
// inside is skipped, and any other bad character or padding fails.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_init() < 0) return std::nullopt;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits on '\n' and drops a trailing '\r', so CRLF files work; a final newline adds no empty
// line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The text itself when it is a minisign file, else the file it is the base64 of.
std::optional<std::string> unwrap(std::string_view text) {
  // A minisign file starts with its untrusted comment; a text that does not is tried as the base64
  // of such a file.
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  auto decoded = from_base64(text);
  if (decoded && decoded->substr(0, kUntrusted.size()) == kUntrusted) return decoded;
  return std::nullopt;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  // With no recognizable file, the whole text is taken as the bare base64 key line.
  std::string_view key_line = text;
  std::optional<std::string> file = unwrap(text);
  if (file) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return Failure{"The public key has no key line."};
    key_line = lines[1];
  }
  auto raw = from_base64(key_line);
  // The decoded key is 42 bytes: the algorithm "Ed", an 8-byte key id and the 32-byte Ed25519
  // public key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return Failure{"The public key is not a minisign Ed25519 key."};
  PublicKey key;
  std::memcpy(key.key_id, raw->data() + 2, 8);
  std::memcpy(key.key, raw->data() + 10, 32);
  return key;
}

std::optional<Failure> verify_signature(const PublicKey& key, std::string_view message, std::string_view signature) {
  if (sodium_init() < 0) return Failure{"The signature library could not start."};
  auto file = unwrap(signature);
  if (!file) return Failure{"The signature is not a minisign signature."};
  auto lines = lines_of(*file);
  // The four lines used are the untrusted comment, signature line, trusted comment and global
  // signature; any further lines are ignored.
  if (lines.size() < 4) return Failure{"The signature is incomplete."};
  auto sig = from_base64(lines[1]);
  // 74 bytes: 2 algorithm bytes, an 8-byte key id and the 64-byte Ed25519 signature.
  if (!sig || sig->size() != 74) return Failure{"The signature line is not valid."};
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  // "ED" means the message was hashed with BLAKE2b-512 before signing, "Ed" that the message
  // itself was signed.
  if (algorithm != "ED" && algorithm != "Ed") return Failure{"The signature's algorithm is not supported."};
  // A different key id fails here with a clearer message than a failed verification would give.
  if (std::memcmp(sig->data() + 2, key.key_id, 8) != 0)
    return Failure{"The signature was made with a different key."};
  if (lines[2].substr(0, kTrusted.size()) != kTrusted) return Failure{"The signature has no trusted comment."};
  std::string_view trusted = lines[2].substr(kTrusted.size());
  auto global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return Failure{"The signature's global signature is not valid."};

  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int bad = 0;
  if (algorithm == "ED") {
    // crypto_generichash at its maximum output length is BLAKE2b-512, so this 64-byte digest is
    // what an "ED" signature covers.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key);
  } else {
    bad = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                      message.size(), key.key);
  }
  if (bad) return Failure{"The signature does not match the package."};
  // The trusted comment is bound to the signature by the global signature.
  std::string signed_comment(sig->data() + 10, crypto_sign_BYTES);
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so an
  // altered comment fails here even when the package itself verifies.
  signed_comment.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key) != 0)
    return Failure{"The signature's trusted comment does not verify."};
  return std::nullopt;
}

}  // namespace updates
