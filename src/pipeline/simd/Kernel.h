#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// The decoders' vector code, one kernel per instruction set, behind one
// choice: each kernel gives the same bytes as Scalar, the plain code.
namespace Decode {

enum class Kernel { Scalar, Sse2, Ssse3, Avx2, Avx512 };
const char* kernelName(Kernel kernel);
// The kernels this processor can run, Scalar first and the fastest last.
const std::vector<Kernel>& availableKernels();
// The fastest kernel of this processor.
Kernel fastestKernel();
// The kernel of this processor that kernelName calls name (in any case), if any.
std::optional<Kernel> availableKernel(std::string_view name);
// What a decoder uses unless told: the kernel named by the environment
// variable GRABWELL_DECODE_KERNEL where this processor has it (to run the
// program, the tests or the bench on a narrower kernel), else the fastest.
Kernel defaultKernel();

// What a kernel does; the text decoder does the rest byte by byte.
struct KernelFunctions {
    // yEnc data over whole lines: decodes from s on while no byte needs a
    // look across a block (an escape at a block's end, escapes in a row, a
    // line end at a block's end or before an escape, which may start a
    // control line; the narrower kernels stop at every escape and line end)
    // and while a block is left before stop. o needs 64 bytes of room beyond
    // what it keeps.
    void (*yencRun)(const unsigned char*& s, const unsigned char* stop, char*& o);
    // yEnc data of one line without CRs, n bytes from s: decodes a start of
    // it and returns how many bytes it took; an escape that is the line's
    // last byte is taken and carries no byte. o needs 16 bytes of room
    // beyond what it keeps.
    std::size_t (*yencLine)(const unsigned char* s, std::size_t n, char*& o);
    // Whether the 60 characters of a full uuencode line are all of the alphabet.
    bool (*uuCheck)(const unsigned char* s);
    // Those 60 characters to the line's 45 bytes; o needs 4 bytes of room beyond.
    void (*uuPack)(const unsigned char* s, char* o);
};
const KernelFunctions& kernelFunctions(Kernel kernel);

} // namespace Decode
