#pragma once

#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernels.h"

// The SSE2 set, in its own translation unit.
void yvsConvertColourSSE2(int32_t columns,
                          const uint8_t* const* input,
                          uint8_t* const* const* planes,
                          int32_t outputRow,
                          int32_t rows);
void yvsConvertSamplesSSE2(uint8_t* const* rows, int32_t startColumn, int16_t* work);
void yvsForwardDCTSSE2(int16_t* work);
void yvsQuantiseSSE2(int16_t* coefficients, const YVSDivisors* divisors, int16_t* work);
// yvsTransformTile of a whole 8 x 8 tile with the SSE2 set, in registers from pixels to coefficients.
void yvsTransformFullTileSSE2(const uint8_t* const* rows, const YVSQuantTables& tables, int16_t blocks[3][64]);
// The same with 256-bit registers (YVSBlockKernelsAVX2.cpp); only where yvsHasAVX2().
void yvsTransformFullTileAVX2(const uint8_t* const* rows, const YVSQuantTables& tables, int16_t blocks[3][64]);
// Two whole tiles at once, both lumas in one 256-bit pass (YVSBlockKernelsAVX2.cpp): the same
// coefficients as two calls of the above.
void yvsTransformTwoFullTilesAVX2(const uint8_t* const* rowsA,
                                  const uint8_t* const* rowsB,
                                  const YVSQuantTables& tables,
                                  int16_t blocksA[3][64],
                                  int16_t blocksB[3][64]);
// Whether the processor and the system run AVX2 code, asked once.
bool yvsHasAVX2();
