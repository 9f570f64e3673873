/* Which of the processor's instructions SHA-1 and AES run on: chosen once at
   start-up from what CPUID reports, with the portable code wherever the
   processor lacks them, so the same program runs on any i686. */
#ifndef KORVEL_CPU_FEATURES_H
#define KORVEL_CPU_FEATURES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The instruction paths are x86 code; sfxmake built for another processor
   has the portable code only. */
#if defined(__i386__) || defined(__x86_64__)
#define CRYPTO_X86 1
#else
#define CRYPTO_X86 0
#endif

#define CRYPTO_SHA_INSTRUCTIONS 1u   /* SHA1RNDS4 and its helpers (CPUID 7.0 EBX bit 29), with SSSE3 and SSE4.1 */
#define CRYPTO_AES_INSTRUCTIONS 2u   /* AESENC and AESENCLAST (CPUID 1 ECX bit 25), with SSE2 */

extern uint32_t CryptoInstructions;  /* CRYPTO_*_INSTRUCTIONS bits in use; 0, the portable code, until SelectCryptoCode */

/* The CRYPTO_*_INSTRUCTIONS bits that this processor offers. */
uint32_t ProcessorCryptoInstructions(void);

/* Sets CryptoInstructions from the processor, once before the first key;
   from one thread, as the other threads read it without a lock. */
void SelectCryptoCode(void);

/* The tests' switch: the portable code from now on, whatever the processor. */
void CryptoUsePortable(void);

#ifdef __cplusplus
}
#endif

#endif
