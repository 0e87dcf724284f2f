#include "ed25519_point.hpp"

#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <memory>

namespace mv::release {

namespace {

struct BnDeleter {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn bn() { return Bn(BN_new()); }

}  // namespace

// x^2 = (y^2 - 1) / (d y^2 + 1) must have a root: y below p, and the quotient zero or a quadratic residue
// (Euler's criterion); x = 0 with the sign bit set is not an encoding.
bool ed25519_point_decodes(std::span<const std::uint8_t, 32> encoded) {
    std::array<std::uint8_t, 32> le{};
    std::copy(encoded.begin(), encoded.end(), le.begin());
    bool sign = (le[31] & 0x80) != 0;
    le[31] &= 0x7f;
    std::array<std::uint8_t, 32> be{};
    std::reverse_copy(le.begin(), le.end(), be.begin());

    std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_new());
    Bn p = bn(), y = bn(), d = bn(), t = bn(), u = bn(), v = bn(), w = bn(), e = bn(), one = bn();
    if (!ctx || !p || !y || !d || !t || !u || !v || !w || !e || !one) return false;
    BN_one(one.get());
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_bin2bn(be.data(), static_cast<int>(be.size()), y.get());
    if (BN_cmp(y.get(), p.get()) >= 0) return false;

    // d = -121665 / 121666 mod p
    BN_set_word(t.get(), 121666);
    if (!BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return false;
    BN_set_word(t.get(), 121665);
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());

    BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());        // y^2
    BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get());  // y^2 - 1
    BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());  // d y^2 + 1
    if (BN_is_zero(u.get())) return !sign;
    if (BN_is_zero(v.get())) return false;
    if (!BN_mod_inverse(w.get(), v.get(), p.get(), ctx.get())) return false;
    BN_mod_mul(w.get(), u.get(), w.get(), p.get(), ctx.get());  // x^2
    BN_copy(e.get(), p.get());
    BN_sub_word(e.get(), 1);
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
    return BN_is_one(t.get());
}

}  // namespace mv::release
