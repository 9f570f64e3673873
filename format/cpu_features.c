/* The choice between the processor's SHA and AES instructions and the
   portable code, from CPUID. Pure code, compiled by the stub and by sfxmake. */
#include "cpu_features.h"
#if CRYPTO_X86
#include <cpuid.h>
#endif

uint32_t CryptoInstructions;

#define CPUID1_ECX_SSSE3  (1u << 9)
#define CPUID1_ECX_SSE41  (1u << 19)
#define CPUID1_ECX_AES    (1u << 25)
#define CPUID1_EDX_SSE2   (1u << 26)
#define CPUID7_EBX_SHA    (1u << 29)

/* Every i686 has CPUID; its leaf 0 gives the highest leaf there is. */
uint32_t ProcessorCryptoInstructions(void)
{
    uint32_t found = 0;
#if CRYPTO_X86
    unsigned int highest, eax, ebx, ecx, edx;
    __cpuid(0, highest, ebx, ecx, edx);
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & CPUID1_ECX_AES) && (edx & CPUID1_EDX_SSE2))
        found |= CRYPTO_AES_INSTRUCTIONS;
    if ((ecx & (CPUID1_ECX_SSSE3 | CPUID1_ECX_SSE41)) == (CPUID1_ECX_SSSE3 | CPUID1_ECX_SSE41) && highest >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if (ebx & CPUID7_EBX_SHA)
            found |= CRYPTO_SHA_INSTRUCTIONS;
    }
#endif
    return found;
}

void SelectCryptoCode(void)
{
    CryptoInstructions = ProcessorCryptoInstructions();
}

void CryptoUsePortable(void)
{
    CryptoInstructions = 0;
}
