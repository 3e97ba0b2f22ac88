// Classification and transform of the dirty tiles of one frame, for the screen codec's encoder.
//
// One record of bytesPerTile (390) bytes per tile of the rectangle (x0, y0, width, height) in
// pixels, tiles in row-major order within it:
//   0        type: 0 black, 1 white, 2 one colour, 3 black and white, 4 two colours, 7 DCT,
//            10 unchanged against the previous frame
//   1-3      types 2 and 4: colour A as R, G, B
//   1-8      type 3: row masks (bit c set for a white pixel in column c)
//   4-6      type 4: colour B
//   7-14     type 4: row masks (bit c set for colour B)
//   2-385    type 7: Y, Cb, Cr blocks of 64 quantised coefficients in natural order, 16-bit
//            little-endian
//   386-389  type 7: hash of the coefficients, least significant byte first
// Each work-group of 64 work-items takes tilesPerWorkgroup consecutive tiles, each work-item a run
// of them. Pixels past the frame's edge repeat its last column and row (clamped reads), as the
// processor's path pads a cut tile. The arithmetic is that of the processor's path: the integer
// colour conversion with 16 fraction bits, the accurate integer DCT scaled up by 8, and a
// quantiser that rounds halves away from zero.

__constant sampler_t kSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

// 0xRRGGBB of the pixel; the normalised channels back to their bytes.
uint pixelAt(read_only image2d_t image, int x, int y) {
    const float4 p = read_imagef(image, kSampler, (int2)(x, y));
    const uint r = (uint)rint(p.x * 255.0f);
    const uint g = (uint)rint(p.y * 255.0f);
    const uint b = (uint)rint(p.z * 255.0f);
    return (r << 16) | (g << 8) | b;
}

int descale(int x, int n) {
    return (x + (1 << (n - 1))) >> n;
}

// One pass over eight values `step` apart: rows first (DC terms scaled up by 4), then columns.
void dctPass(short* d, int step, int firstPass) {
    const int s = firstPass ? 11 : 15;
    const int d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
    const int d4 = d[4 * step], d5 = d[5 * step], d6 = d[6 * step], d7 = d[7 * step];
    const int tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
    const int tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
    const int tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    const int out0 = firstPass ? (tmp10 + tmp11) * 4 : descale(tmp10 + tmp11, 2);
    const int out4 = firstPass ? (tmp10 - tmp11) * 4 : descale(tmp10 - tmp11, 2);
    const int ze = (tmp12 + tmp13) * 4433;
    const int out2 = descale(ze + tmp13 * 6270, s);
    const int out6 = descale(ze - tmp12 * 15137, s);
    int z1 = tmp4 + tmp7, z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
    const int z5 = (z3 + z4) * 9633;
    const int t4 = tmp4 * 2446, t5 = tmp5 * 16819, t6 = tmp6 * 25172, t7 = tmp7 * 12299;
    z1 *= -7373;
    z2 *= -20995;
    z3 *= -16069;
    z4 *= -3196;
    z3 += z5;
    z4 += z5;
    d[0] = (short)out0;
    d[step] = (short)descale(t7 + z1 + z4, s);
    d[2 * step] = (short)out2;
    d[3 * step] = (short)descale(t6 + z2 + z3, s);
    d[4 * step] = (short)out4;
    d[5 * step] = (short)descale(t5 + z2 + z4, s);
    d[6 * step] = (short)out6;
    d[7 * step] = (short)descale(t4 + z1 + z3, s);
}

void putRGB(__global uchar* out, uint rgb) {
    out[0] = (uchar)(rgb >> 16);
    out[1] = (uchar)(rgb >> 8);
    out[2] = (uchar)rgb;
}

void encodeTile(int index, int across, __global uchar* out, read_only image2d_t image,
                read_only image2d_t previous, int checkPrevious, int x0, int y0, __global const uint* quant) {
    const int px0 = x0 + 8 * (index % across);
    const int py0 = y0 + 8 * (index / across);
    uint pixels[64];
    int black = 1, white = 1, one = 1, unchanged = checkPrevious;
    for (int i = 0; i < 64; ++i) {
        const int x = px0 + (i & 7), y = py0 + (i >> 3);
        const uint p = pixelAt(image, x, y);
        pixels[i] = p;
        black &= p == 0;
        white &= p == 0xFFFFFF;
        one &= p == pixels[0];
        if (unchanged)
            unchanged = pixelAt(previous, x, y) == p;
    }
    const uint a = pixels[0];
    // Black, white and one-colour tiles go out again even when unchanged.
    if (black) {
        out[0] = 0;
        return;
    }
    if (white) {
        out[0] = 1;
        return;
    }
    if (one) {
        out[0] = 2;
        putRGB(out + 1, a);
        return;
    }
    if (unchanged) {
        out[0] = 10;
        return;
    }
    // Colour A, the first other colour B, and whether a third one appears.
    uchar maskA[8];
    uint b = 0;
    int haveB = 0, many = 0;
    for (int r = 0; r < 8; ++r) {
        uchar m = 0;
        for (int c = 0; c < 8; ++c) {
            const uint p = pixels[8 * r + c];
            if (p == a) {
                m |= (uchar)(1 << c);
            } else if (!haveB) {
                b = p;
                haveB = 1;
            } else if (p != b) {
                many = 1;
            }
        }
        maskA[r] = m;
    }
    if (!many) {
        if (a == 0 && b == 0xFFFFFF) {
            out[0] = 3;
            for (int r = 0; r < 8; ++r)
                out[1 + r] = (uchar)~maskA[r];
        } else if (a == 0xFFFFFF && b == 0) {
            out[0] = 3;
            for (int r = 0; r < 8; ++r)
                out[1 + r] = maskA[r];
        } else {
            out[0] = 4;
            putRGB(out + 1, a);
            putRGB(out + 4, b);
            for (int r = 0; r < 8; ++r)
                out[7 + r] = (uchar)~maskA[r];
        }
        return;
    }
    short blocks[3][64];
    for (int i = 0; i < 64; ++i) {
        const int r = (int)(pixels[i] >> 16), g = (int)((pixels[i] >> 8) & 0xFF), bl = (int)(pixels[i] & 0xFF);
        blocks[0][i] = (short)(((19595 * r + 38470 * g + 7471 * bl + 32768) >> 16) - 128);
        blocks[1][i] = (short)(((-11059 * r - 21709 * g + 32768 * bl + 8421375) >> 16) - 128);
        blocks[2][i] = (short)(((32768 * r - 27439 * g - 5329 * bl + 8421375) >> 16) - 128);
    }
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 8; ++r)
            dctPass(blocks[p] + 8 * r, 1, 1);
        for (int c = 0; c < 8; ++c)
            dctPass(blocks[p] + c, 8, 0);
        for (int i = 0; i < 64; ++i) {
            const int divisor = (int)(p == 0 ? quant[i] >> 16 : quant[i] & 0xFFFF);
            const int x = blocks[p][i];
            const int q = (abs(x) + divisor / 2) / divisor;
            blocks[p][i] = (short)(x < 0 ? -q : q);
        }
    }
    uint hash = 0;
    for (int i = 0; i < 64; ++i) {
        const uint v = ((uint)(int)blocks[0][i] << 20) | ((uint)(int)blocks[1][i] << 10) | (uint)(int)blocks[2][i];
        hash ^= rotate(v, (uint)(i % 32));
    }
    out[0] = 7;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 64; ++i) {
            const ushort v = (ushort)blocks[p][i];
            out[2 + 2 * (64 * p + i)] = (uchar)v;
            out[3 + 2 * (64 * p + i)] = (uchar)(v >> 8);
        }
    for (int k = 0; k < 4; ++k)
        out[386 + k] = (uchar)(hash >> (8 * k));
}

__kernel void EncodeVectorized(int tilesPerWorkgroup, int bytesPerTile, __global uchar* data,
                               read_only image2d_t image, read_only image2d_t previous, int checkPrevious,
                               int x0, int y0, int width, int height, __global const uint* quant) {
    const int across = (width + 7) / 8;
    const int count = across * ((height + 7) / 8);
    const int lanes = (int)get_local_size(1);
    const int perLane = (tilesPerWorkgroup + lanes - 1) / lanes;
    const int first = (int)get_group_id(0) * tilesPerWorkgroup;
    const int end = min(first + tilesPerWorkgroup, count);
    for (int k = 0; k < perLane; ++k) {
        const int index = first + (int)get_local_id(1) * perLane + k;
        if (index >= end)
            break;
        encodeTile(index, across, data + (size_t)index * bytesPerTile, image, previous, checkPrevious, x0, y0,
                   quant);
    }
}
