/*
 * Finds out at run time which decoding kernels the processor can run and hands out the matching
 * table of functions. The list of kernels is built once, in rising order of speed, and both the
 * default choice and the lookup by name draw on it. kernelFunctions then maps a kernel to its
 * table without asking the processor again, so callers should pass a kernel from that list.
 */
#include "pipeline/simd/Kernel.h"
#include "pipeline/simd/KernelParts.h"

#include <cstdlib>
#include <strings.h>

namespace Decode {

const char* kernelName(Kernel kernel) {
    switch (kernel) {
    case Kernel::Scalar:
        return "scalar";
    case Kernel::Sse2:
        return "SSE2";
    case Kernel::Ssse3:
        return "SSSE3";
    case Kernel::Avx2:
        return "AVX2";
    case Kernel::Avx512:
        return "AVX-512";
    }
    return "?";
}

const std::vector<Kernel>& availableKernels() {
    static const std::vector<Kernel> kernels = [] {
        std::vector<Kernel> found{Kernel::Scalar};
#ifdef __SSE2__
        found.push_back(Kernel::Sse2);
#endif
#ifdef GRABWELL_SIMD_X86
        __builtin_cpu_init();
        if (__builtin_cpu_supports("ssse3"))
            found.push_back(Kernel::Ssse3);
        // SSSE3 is asked for as well because this kernel's table takes uuPackSsse3.
        if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2"))
            found.push_back(Kernel::Avx2);
        // These are the features named in the target attribute of the AVX-512 code, plus SSSE3 for
        // uuPackSsse3. A feature added there must be tested here too, or the kernel could hit an
        // illegal instruction.
        if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx512f") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
            __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
            __builtin_cpu_supports("popcnt"))
            found.push_back(Kernel::Avx512);
#endif
        return found;
    }();
    return kernels;
}

Kernel fastestKernel() {
    // back() is valid because Scalar is always in the list.
    static const Kernel fastest = availableKernels().back();
    return fastest;
}

std::optional<Kernel> availableKernel(std::string_view name) {
    for (Kernel kernel : availableKernels()) {
        const std::string_view known = kernelName(kernel);
        // Sizes are compared first, so "avx" does not match "AVX2", and name needs no terminating
        // zero.
        if (known.size() == name.size() && strncasecmp(known.data(), name.data(), name.size()) == 0)
            return kernel;
    }
    return std::nullopt;
}

Kernel defaultKernel() {
    const char* name = std::getenv("GRABWELL_DECODE_KERNEL");
    // An unknown name, or a kernel this processor lacks, falls back to the fastest without a
    // message.
    return name ? availableKernel(name).value_or(fastestKernel()) : fastestKernel();
}

// Each kernel is the widest code of its instruction set for each step, and
// the narrower kernels' code for the rest.
const KernelFunctions& kernelFunctions(Kernel kernel) {
    using namespace Simd;
    // The initializers follow the field order of KernelFunctions: yencRun, yencLine, uuCheck,
    // uuPack.
    static const KernelFunctions scalar{yencRunScalar, yencLineScalar, uuCheckScalar, uuPackScalar};
#ifdef __SSE2__
    static const KernelFunctions sse2{yencRunSse2, yencLineSse2, uuCheckSse2, uuPackScalar};
#endif
#ifdef GRABWELL_SIMD_X86
    static const KernelFunctions ssse3{yencRunSse2, yencLineSse2, uuCheckSse2, uuPackSsse3};
    static const KernelFunctions avx2{yencRunAvx2, yencLineSse2, uuCheckSse2, uuPackSsse3};
    static const KernelFunctions avx512{yencRunAvx512, yencLineSse2, uuCheckSse2, uuPackSsse3};
#endif
    switch (kernel) {
    case Kernel::Scalar:
        break;
#ifdef __SSE2__
    case Kernel::Sse2:
        return sse2;
#endif
#ifdef GRABWELL_SIMD_X86
    case Kernel::Ssse3:
        return ssse3;
    case Kernel::Avx2:
        return avx2;
    case Kernel::Avx512:
        return avx512;
#endif
    // Kernels left out of this build end up here and get the scalar table.
    default:
        break;
    }
    return scalar;
}

} // namespace Decode
