/*
 * Applies the buffer convention: PutOut lets FitOut decide and copies only on Fits.
 */
#include "keydev/OutBuffer.h"

#include <cstring>

namespace keydev {

OutFit FitOut(const uint8_t* out, uint32_t* outLen, uint32_t needed)
{
    if (!out) {
        *outLen = needed;
        return OutFit::Query;
    }
    if (*outLen < needed) {
        *outLen = needed;
        return OutFit::TooSmall;
    }
    return OutFit::Fits;
}

OutFit PutOut(const void* src, uint32_t n, uint8_t* out, uint32_t* outLen)
{
    const OutFit fit = FitOut(out, outLen, n);
    if (fit != OutFit::Fits)
        return fit;
    // memmove stays correct when src and out overlap; with n of 0, src may be null.
    if (n)
        std::memmove(out, src, n);
    *outLen = n;
    return fit;
}

} // namespace keydev
