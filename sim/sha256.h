// Running SHA-256 (OpenSSL EVP) whose digest can be read at any point without ending it.
#pragma once

#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace sim {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  ~Sha256();
  void Update(std::span<const std::uint8_t> bytes);
  // Lower-case hex digest of everything fed so far.
  std::string Hex() const;

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace sim
