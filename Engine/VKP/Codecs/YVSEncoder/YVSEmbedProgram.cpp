// Build tool: compresses the device program text (zlib format) into a C++ source with the bytes,
// their count and the text's length, for the encoder to inflate at set-up.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM.cl OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> packed(length);
    if (compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return 1;
    FILE* out = std::fopen(argv[2], "w");
    if (!out)
        return 1;
    std::fprintf(out, "// Generated from %s: do not edit.\n", argv[1]);
    std::fprintf(out, "extern const unsigned char kYVSEncodeVectorizedProgram[];\n");
    std::fprintf(out, "extern const unsigned long kYVSEncodeVectorizedProgramSize;\n");
    std::fprintf(out, "extern const unsigned long kYVSEncodeVectorizedProgramTextSize;\n");
    std::fprintf(out, "const unsigned char kYVSEncodeVectorizedProgram[] = {");
    for (uLongf i = 0; i < length; ++i)
        std::fprintf(out, "%s%u,", i % 20 == 0 ? "\n    " : "", packed[i]);
    std::fprintf(out, "\n};\nconst unsigned long kYVSEncodeVectorizedProgramSize = %lu;\n", static_cast<unsigned long>(length));
    std::fprintf(out, "const unsigned long kYVSEncodeVectorizedProgramTextSize = %zu;\n", text.size());
    return std::fclose(out) == 0 ? 0 : 1;
}
