#include "algorithm/guide_filter/shaders/grid_model_shaders.h"

#include <string>

#include "algorithm/guide_filter/shaders/box_model_shaders.h"

namespace velmora {
namespace {

// Every compute pass: the four storage blocks, the grid's shape and the
// solver's weights (x and y smoothness, luminance smoothness, pull towards
// the global fit), and how a vertex's values are found.
const char* const GRID_COMMON = R"(#version 310 es
precision highp float;
precision highp int;
layout (std430, binding = 0) buffer Blocks { vec4 blocks[]; };
layout (std430, binding = 1) coherent buffer Vectors { vec4 vectors[]; };
layout (std430, binding = 3) buffer Scalars { vec4 scalars[]; };
uniform ivec3 vertices;
uniform vec3 weights;
// 1 on the finest grid, whose data term couples the eight vertices around
// each pixel; a coarser grid's is its vertices' Gram matrices alone.
uniform int coupled;
// A vertex's blocks: its 4x4 Gram matrix (symmetric, rows), the right sides
// of the three output channels, the preconditioner's inverse block, then
// the data term's blocks between it and its own and 13 of its 26 neighbours
// (kSlots; the other 13 are the neighbours' blocks towards it), each
// symmetric, packed in three vec4s.
const int kGram = 0;
const int kRight = 4;
const int kInverse = 7;
const int kCoupling = 11;
const int kSlots = 14;
const int kBlockStride = 53;
// A vertex's vectors, three rows (one an output channel) each.
const int kX = 0;
const int kR = 3;
const int kZ = 6;
const int kP = 9;
const int kQ = 12;
const int kVectorStride = 15;
// Scalars: the global fit's three rows, r . z, the step lengths, the
// directions' weights, the first r . z (w: b . M^-1 b over the channels),
// whether the solver has stopped (x).
const int kGlobal = 0;
const int kRz = 3;
const int kAlpha = 4;
const int kBeta = 5;
const int kRz0 = 6;
const int kStopped = 7;
// The solver stops once r . z, over the channels, is this fraction of
// b . M^-1 b (b the right side, M the preconditioner): at 1e-8 the double-
// precision model's pictures equal its converged ones within an 8-bit step
// on the fidelity bench's photos, 1e-6 left 5 steps. A session's frames,
// which start from the previous frame's grid, then take no steps once a
// still scene's grid has converged. A grid solved in one work group takes
// all its steps to the float rounding's floor instead: they cost little.
const float kTolerance = 1e-10;
bool stopped() { return scalars[kStopped].x != 0.0; }
int vertexCount() { return vertices.x * vertices.y * vertices.z; }
ivec3 coordOf(int v) {
    int row = v / vertices.x;
    return ivec3(v - row * vertices.x, row % vertices.y, row / vertices.y);
}
vec4 valueAt(int v, int array, int c) { return vectors[v * kVectorStride + array + c]; }
void setValue(int v, int array, int c, vec4 value) { vectors[v * kVectorStride + array + c] = value; }
mat4 gramOf(int v) {
    int b = v * kBlockStride + kGram;
    return mat4(blocks[b], blocks[b + 1], blocks[b + 2], blocks[b + 3]);
}
mat4 inverseBlockOf(int v) {
    int b = v * kBlockStride + kInverse;
    return mat4(blocks[b], blocks[b + 1], blocks[b + 2], blocks[b + 3]);
}
// Slot 0 the vertex's own block, 1 the one a level up, then towards the
// columns (1, 0), (-1, 1), (0, 1) and (1, 1) a level down, level and up.
const ivec2 kDirections[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 1), ivec2(0, 1), ivec2(1, 1));
ivec3 slotOffset(int slot) {
    if (slot < 2) return ivec3(0, 0, slot);
    int j = (slot - 2) / 3;
    return ivec3(kDirections[j], slot - 2 - 3 * j - 1);
}
int slotOf(int direction, int dz) { return 2 + 3 * direction + dz + 1; }
mat4 couplingOf(int v, int slot) {
    int b = v * kBlockStride + kCoupling + 3 * slot;
    vec4 a = blocks[b], c = blocks[b + 1], d = blocks[b + 2];
    return mat4(a, vec4(a.y, c.xyz), vec4(a.z, c.y, c.w, d.x), vec4(a.w, c.z, d.x, d.y));
}
bool inGrid(ivec3 p) { return all(greaterThanEqual(p, ivec3(0))) && all(lessThan(p, vertices)); }
int indexOf(ivec3 p) { return (p.z * vertices.y + p.y) * vertices.x + p.x; }
)";

// The sum over a work group (every invocation calls it), and the partial
// sums of the groups.
const char* const GRID_GROUP_SUM = R"(
layout (std430, binding = 2) buffer Partials { vec4 partials[]; };
shared vec4 groupSums[128];
vec4 groupSum(vec4 value) {
    uint i = gl_LocalInvocationID.x;
    groupSums[i] = value;
    barrier();
    for (uint stride = 64u; stride > 0u; stride >>= 1u) {
        if (i < stride) groupSums[i] += groupSums[i + stride];
        barrier();
    }
    vec4 sum = groupSums[0];
    barrier();
    return sum;
}
void storePartial(vec4 value) {
    vec4 sum = groupSum(value);
    if (gl_LocalInvocationID.x == 0u) partials[gl_WorkGroupID.x] = sum;
}
)";

// Row c of H f at vertex v (f: the vectors' `array`): the data block, the
// first differences to the x and y neighbours, the second differences along
// luminance centred on the levels k with 1 <= k <= levels - 2 that reach v,
// and the pull.
const char* const GRID_OPERATOR = R"(
float luminanceDiagonal(int z) {
    float d = 0.0;
    for (int k = z - 1; k <= z + 1; ++k)
        if (k >= 1 && k <= vertices.z - 2) d += k == z ? 4.0 : 1.0;
    return d;
}
// The data term's rows of H f at v, the three channels'.
void dataProduct(int v, ivec3 p, int array, out vec4 q[3]) {
    mat4 own = coupled != 0 ? couplingOf(v, 0) : gramOf(v);
    for (int c = 0; c < 3; ++c) q[c] = own * valueAt(v, array, c);
    for (int slot = 1; slot < kSlots && coupled != 0; ++slot) {
        ivec3 d = slotOffset(slot);
        if (inGrid(p + d)) {
            int u = indexOf(p + d);
            mat4 m = couplingOf(v, slot);
            for (int c = 0; c < 3; ++c) q[c] += m * valueAt(u, array, c);
        }
        if (inGrid(p - d)) {
            int u = indexOf(p - d);
            mat4 m = couplingOf(u, slot);
            for (int c = 0; c < 3; ++c) q[c] += m * valueAt(u, array, c);
        }
    }
}
// Row c of H f at v, its data term's row given.
vec4 operatorRow(int v, ivec3 p, int array, int c, vec4 data) {
    vec4 f = valueAt(v, array, c);
    vec4 q = data + weights.z * f;
    vec4 differences = vec4(0.0);
    if (p.x > 0) differences += f - valueAt(v - 1, array, c);
    if (p.x < vertices.x - 1) differences += f - valueAt(v + 1, array, c);
    if (p.y > 0) differences += f - valueAt(v - vertices.x, array, c);
    if (p.y < vertices.y - 1) differences += f - valueAt(v + vertices.x, array, c);
    q += weights.x * differences;
    int layer = vertices.x * vertices.y;
    vec4 second = vec4(0.0);
    for (int d = -1; d <= 1; ++d) {
        int k = p.z + d;
        if (k < 1 || k > vertices.z - 2) continue;
        int centre = v + d * layer;
        vec4 s = valueAt(centre - layer, array, c) - 2.0 * valueAt(centre, array, c) +
                 valueAt(centre + layer, array, c);
        second += (d == 0 ? -2.0 : 1.0) * s;
    }
    return q + weights.y * second;
}
// One vertex's part of a solver's step: q = H p and its p . q; x and r
// stepped by alpha, z = M^-1 r and its r . z; the direction p = z + beta p.
vec4 operatorAt(int v) {
    ivec3 p = coordOf(v);
    vec4 data[3];
    dataProduct(v, p, kP, data);
    vec4 pq = vec4(0.0);
    for (int c = 0; c < 3; ++c) {
        vec4 q = operatorRow(v, p, kP, c, data[c]);
        setValue(v, kQ, c, q);
        pq[c] = dot(valueAt(v, kP, c), q);
    }
    return pq;
}
vec4 updateAt(int v, vec4 alpha) {
    mat4 inverted = inverseBlockOf(v);
    vec4 rz = vec4(0.0);
    for (int c = 0; c < 3; ++c) {
        setValue(v, kX, c, valueAt(v, kX, c) + alpha[c] * valueAt(v, kP, c));
        vec4 r = valueAt(v, kR, c) - alpha[c] * valueAt(v, kQ, c);
        vec4 z = inverted * r;
        setValue(v, kR, c, r);
        setValue(v, kZ, c, z);
        rz[c] = dot(r, z);
    }
    return rz;
}
void directionAt(int v, vec4 beta) {
    for (int c = 0; c < 3; ++c)
        setValue(v, kP, c, valueAt(v, kZ, c) + beta[c] * valueAt(v, kP, c));
}
)";

// Each column of vertices (one x and y, every luminance level) gathers the
// guide pixels whose splat reaches it, those whose grid position lies within
// one cell of it along x and y, each read once, weighted by the tents along
// x, y and luminance (kOwnColumn): into the two levels around its luminance
// its right sides, its own blocks and those a level up.
// Otherwise, for the column and the one towards kDirections[y of the work
// group], the pixels that reach both: their blocks a level down, level and up. A pixel's block between two vertices
// is the product of its weights at both times [I;1][I;1]^T.
const char* const SPLAT_MAIN = R"(
uniform highp sampler2D shrunk;
uniform highp sampler2D guide;
uniform ivec2 guideSize;
const int kMaxLevels = 33;
// A level's floats: the right sides (12) and two blocks (10 each), or two
// blocks (the third left 0). Floats, not vec4s: each value added is a store of its own into the
// array, indexed by the pixel's level, and a block has 10 values, not 12.
const int kSums = 32;
const int kBlock = 10;
float sums[kMaxLevels * kSums];
void addRight(int s, float w, vec4 i, vec3 o) {
    vec4 wi = w * i;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k) sums[s + 4 * c + k] += wi[k] * o[c];
}
// The 10 values of w [I;1][I;1]^T (its upper triangle by rows) at sums[s].
void addBlock(int s, float w, vec4 i) {
    vec4 wi = w * i;
    for (int k = 0; k < 4; ++k) sums[s + k] += wi.x * i[k];
    for (int k = 1; k < 4; ++k) sums[s + 3 + k] += wi.y * i[k];
    sums[s + 7] += wi.z * i.z;
    sums[s + 8] += wi.z * i.w;
    sums[s + 9] += wi.w * i.w;
}
vec4 sumsAt(int s) { return vec4(sums[s], sums[s + 1], sums[s + 2], sums[s + 3]); }
// The block at sums[s] packed as couplingOf unpacks it, into blocks[b].
void storeBlock(int b, int s) {
    blocks[b] = sumsAt(s);
    blocks[b + 1] = sumsAt(s + 4);
    blocks[b + 2] = vec4(sums[s + 8], sums[s + 9], 0.0, 0.0);
}
float tent(float position, int vertex) { return 1.0 - abs(position - float(vertex)); }
void main() {
    int column = int(gl_GlobalInvocationID.x);
    int kind = kOwnColumn ? 0 : 1 + int(gl_WorkGroupID.y);
    int columns = vertices.x * vertices.y;
    if (column >= columns) return;
    ivec2 p = ivec2(column % vertices.x, column / vertices.x);
    ivec2 q = kind == 0 ? p : p + kDirections[kind - 1];
    bool partner = all(greaterThanEqual(q, ivec2(0))) && all(lessThan(q, vertices.xy));
    vec3 cells = vec3(vertices - 1);
    vec2 scale = cells.xy / vec2(guideSize);
    ivec2 lo = max(ivec2(floor((vec2(max(p, q)) - 1.0) / scale - 0.5)), ivec2(0));
    ivec2 hi = min(ivec2(ceil((vec2(min(p, q)) + 1.0) / scale - 0.5)), guideSize - 1);
    if (!partner) hi = lo - 1;
    for (int k = 0; k < vertices.z * kSums; ++k) sums[k] = 0.0;
    for (int y = lo.y; y <= hi.y; ++y) {
        float gy = (float(y) + 0.5) * scale.y;
        vec2 wy = vec2(tent(gy, p.y), tent(gy, q.y));
        if (any(lessThanEqual(wy, vec2(0.0)))) continue;
        for (int x = lo.x; x <= hi.x; ++x) {
            float gx = (float(x) + 0.5) * scale.x;
            vec2 wx = vec2(tent(gx, p.x), tent(gx, q.x));
            if (any(lessThanEqual(wx, vec2(0.0)))) continue;
            float wp = wx.x * wy.x;
            float w = wp * wx.y * wy.y;
            vec3 colour = texelFetch(shrunk, ivec2(x, y), 0).rgb;
            float l = clamp(dot(colour, vec3(0.25, 0.5, 0.25)), 0.0, 1.0) * cells.z;
            int z = min(int(l), vertices.z - 2);
            float fz = l - float(z);
            vec4 i = vec4(colour - 0.5, 1.0);
            int s = z * kSums, up = s + kSums;
            if (kOwnColumn) {
                vec3 o = texelFetch(guide, ivec2(x, y), 0).rgb;
                addRight(s, wp * (1.0 - fz), i, o);
                addRight(up, wp * fz, i, o);
                addBlock(s + 12, w * (1.0 - fz) * (1.0 - fz), i);
                addBlock(up + 12, w * fz * fz, i);
                addBlock(s + 12 + kBlock, w * (1.0 - fz) * fz, i);
            } else {
                // The level blocks at z and z + 1, and the one across them: up
                // from z and down from z + 1 are the same sum, kept once at z.
                addBlock(s, w * (1.0 - fz) * (1.0 - fz), i);
                addBlock(up, w * fz * fz, i);
                addBlock(s + kBlock, w * (1.0 - fz) * fz, i);
            }
        }
    }
    for (int z = 0; z < vertices.z; ++z) {
        int b = (z * columns + column) * kBlockStride;
        int s = z * kSums;
        if (kOwnColumn) {
            for (int k = 0; k < 3; ++k) blocks[b + kRight + k] = sumsAt(s + 4 * k);
            storeBlock(b + kCoupling, s + 12);
            storeBlock(b + kCoupling + 3, s + 12 + kBlock);
        } else {
            int first = b + kCoupling + 3 * slotOf(kind - 1, -1);
            storeBlock(first, z > 0 ? s - kSums + kBlock : s + 2 * kBlock);
            storeBlock(first + 3, s);
            storeBlock(first + 6, s + kBlock);
        }
    }
}
)";

// Each vertex's Gram matrix, sum w [I;1][I;1]^T over its pixels: the sum of
// its blocks with every vertex (a pixel's weights add up to 1), what the
// coarser grids and the global fit take. Gathered here rather than in the
// splat, whose every added value costs a store into its large array.
const char* const LUMP_MAIN = R"(
void main() {
    int v = int(gl_GlobalInvocationID.x);
    if (v >= vertexCount()) return;
    ivec3 p = coordOf(v);
    mat4 gram = couplingOf(v, 0);
    for (int slot = 1; slot < kSlots; ++slot) {
        ivec3 d = slotOffset(slot);
        if (inGrid(p + d)) gram += couplingOf(v, slot);
        if (inGrid(p - d)) gram += couplingOf(indexOf(p - d), slot);
    }
    int b = v * kBlockStride + kGram;
    for (int k = 0; k < 4; ++k) blocks[b + k] = gram[k];
}
)";

// The sums of every vertex's terms are the sums over the pixels (a pixel's
// splat weights add up to 1): the least-squares affine transform of the
// whole image, with a ridge of 1e-5 a pixel on its 3x3 part; into the
// scalars and the combine's image of it. b eliminated, each row of A solves
// (C + ridge Id) a = c with C the centred sums of I I^T and c those of I O:
// on a grey or muted photo C is nearly singular, and the 4x4 inverse's
// adjugate gave A entries across the channels in the thousands, which the
// grid's start and pull then carried; the Cholesky solve errs only with the
// condition number.
const char* const GLOBAL_FIT_MAIN = R"(
layout (rgba32f, binding = 0) writeonly uniform highp image2D globalImage;
void main() {
    vec4 sums[7] = vec4[7](vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0),
                           vec4(0.0));
    for (int v = int(gl_LocalInvocationID.x); v < vertexCount(); v += 128)
        for (int k = 0; k < 7; ++k) sums[k] += blocks[v * kBlockStride + k];
    for (int k = 0; k < 7; ++k) sums[k] = groupSum(sums[k]);
    if (gl_LocalInvocationID.x != 0u) return;
    float n = max(sums[3].w, 1e-30);
    vec3 mean = sums[3].xyz / n;
    mat3 centred = mat3(sums[0].xyz, sums[1].xyz, sums[2].xyz) - n * outerProduct(mean, mean);
    float ridge = 1e-5 * n;
    Cholesky factor = choleskyOf(centred[0][0] + ridge, centred[1][1] + ridge, centred[2][2] + ridge,
                                 centred[0][1], centred[0][2], centred[1][2], ridge);
    for (int c = 0; c < 3; ++c) {
        vec4 right = sums[kRight + c];
        vec3 a = solve(factor, right.xyz - mean * right.w);
        vec4 global = vec4(a, right.w / n - dot(a, mean));
        scalars[kGlobal + c] = global;
        imageStore(globalImage, ivec2(c, 0), global);
    }
}
)";

const char* const START_MAIN = R"(
uniform int warm;
void main() {
    int v = int(gl_GlobalInvocationID.x);
    vec4 rz = vec4(0.0);
    if (v < vertexCount()) {
        ivec3 p = coordOf(v);
        float neighbours = float(int(p.x > 0) + int(p.x < vertices.x - 1) + int(p.y > 0) +
                                 int(p.y < vertices.y - 1));
        float diagonal = weights.x * neighbours + weights.y * luminanceDiagonal(p.z) + weights.z;
        mat4 gram = gramOf(v);
        mat4 own = coupled != 0 ? couplingOf(v, 0) : gram;
        mat4 inverted = inverse(own + diagonal * mat4(1.0));
        int b = v * kBlockStride + kInverse;
        for (int k = 0; k < 4; ++k) blocks[b + k] = inverted[k];
        vec4 data[3];
        if (warm != 0) dataProduct(v, p, kX, data);
        for (int c = 0; c < 3; ++c) {
            vec4 global = scalars[kGlobal + c];
            vec4 right = blocks[v * kBlockStride + kRight + c] + weights.z * global;
            rz.w += dot(right, inverted * right);
            // From the global fit, the smoothness terms of H x vanish and the
            // data term's blocks of a vertex add up to its Gram matrix.
            vec4 hx = warm != 0 ? operatorRow(v, p, kX, c, data[c]) : gram * global + weights.z * global;
            vec4 r = right - hx;
            vec4 z = inverted * r;
            if (warm == 0) setValue(v, kX, c, global);
            setValue(v, kR, c, r);
            setValue(v, kZ, c, z);
            setValue(v, kP, c, z);
            rz[c] = dot(r, z);
        }
    }
    storePartial(rz);
}
)";

// A channel stops once its r . z has fallen by 1e-14 (float rounding then
// only moves x about), every channel at the tolerance; a stopped solver
// keeps p = z, and the passes of the steps after it do no work.
const char* const REDUCE_MAIN = R"(
uniform int mode;
uniform int partialCount;
bool converged(vec4 rz) { return rz.x + rz.y + rz.z <= kTolerance * scalars[kRz0].w; }
void main() {
    bool idle = mode != 0 && stopped();
    vec4 sum = vec4(0.0);
    for (int g = int(gl_LocalInvocationID.x); g < partialCount && !idle; g += 128) sum += partials[g];
    sum = groupSum(sum);
    if (gl_LocalInvocationID.x != 0u || idle) return;
    if (mode == 0) {
        scalars[kRz] = sum;
        scalars[kRz0] = sum;
        scalars[kStopped] = vec4(converged(sum) ? 1.0 : 0.0);
    } else if (mode == 1) {
        vec4 rz = scalars[kRz];
        bvec4 going = greaterThan(rz, 1e-14 * scalars[kRz0]);
        going = bvec4(going.x && sum.x > 0.0, going.y && sum.y > 0.0, going.z && sum.z > 0.0, false);
        scalars[kAlpha] = mix(vec4(0.0), rz / max(sum, vec4(1e-30)), going);
    } else {
        vec4 rz = scalars[kRz];
        bvec4 going = notEqual(scalars[kAlpha], vec4(0.0));
        scalars[kBeta] = mix(vec4(0.0), sum / max(rz, vec4(1e-30)), going);
        scalars[kRz] = mix(rz, sum, going);
        scalars[kStopped] = vec4(converged(scalars[kRz]) || !any(going) ? 1.0 : 0.0);
    }
}
)";

// Once stopped (the same for every invocation, so the group sums' barriers
// stay in uniform control flow) the steps' passes do no work.
const char* const APPLY_MAIN = R"(
void main() {
    int v = int(gl_GlobalInvocationID.x);
    if (!stopped()) storePartial(v < vertexCount() ? operatorAt(v) : vec4(0.0));
}
)";

const char* const UPDATE_MAIN = R"(
void main() {
    int v = int(gl_GlobalInvocationID.x);
    if (!stopped()) storePartial(v < vertexCount() ? updateAt(v, scalars[kAlpha]) : vec4(0.0));
}
)";

const char* const DIRECTION_MAIN = R"(
void main() {
    int v = int(gl_GlobalInvocationID.x);
    if (v < vertexCount() && !stopped()) directionAt(v, scalars[kBeta]);
}
)";

// The coarser grid (binding 0, "vertices") of half the cells along x and y
// (rounded up) from the finer one's data term (binding 2, "finerVertices"):
// coarse vertex J sits on fine vertex 2J, and its tent is the fine tents
// weighted by its values there (1, and 1/2 on the next ones).
const char* const RESTRICT_MAIN = R"(
layout (std430, binding = 2) buffer Finer { vec4 finer[]; };
uniform ivec3 finerVertices;
void main() {
    int v = int(gl_GlobalInvocationID.x);
    if (v >= vertexCount()) return;
    ivec3 p = coordOf(v);
    vec4 sums[7] = vec4[7](vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0),
                           vec4(0.0));
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            ivec2 f = 2 * p.xy + ivec2(dx, dy);
            if (any(lessThan(f, ivec2(0))) || any(greaterThanEqual(f, finerVertices.xy))) continue;
            float w = (dx == 0 ? 1.0 : 0.5) * (dy == 0 ? 1.0 : 0.5);
            int u = ((p.z * finerVertices.y + f.y) * finerVertices.x + f.x) * kBlockStride;
            for (int k = 0; k < 7; ++k) sums[k] += w * finer[u + k];
        }
    for (int k = 0; k < 7; ++k) blocks[v * kBlockStride + k] = sums[k];
}
)";

// The finer grid's start (binding 1, "vertices"): the coarser grid's
// transforms (binding 2, "coarserVertices") interpolated at its vertices.
const char* const PROLONG_MAIN = R"(
layout (std430, binding = 2) buffer Coarser { vec4 coarser[]; };
uniform ivec3 coarserVertices;
vec4 coarseAt(ivec2 c, int z, int channel) {
    c = min(c, coarserVertices.xy - 1);
    return coarser[((z * coarserVertices.y + c.y) * coarserVertices.x + c.x) * kVectorStride + kX +
                   channel];
}
void main() {
    int v = int(gl_GlobalInvocationID.x);
    if (v >= vertexCount()) return;
    ivec3 p = coordOf(v);
    ivec2 c = p.xy / 2;
    ivec2 odd = p.xy - 2 * c;
    for (int channel = 0; channel < 3; ++channel) {
        vec4 x = coarseAt(c, p.z, channel);
        if (odd.x == 1) x = 0.5 * (x + coarseAt(c + ivec2(1, 0), p.z, channel));
        if (odd.y == 1) {
            vec4 y = coarseAt(c + ivec2(0, 1), p.z, channel);
            if (odd.x == 1) y = 0.5 * (y + coarseAt(c + ivec2(1, 1), p.z, channel));
            x = 0.5 * (x + y);
        }
        setValue(v, kX, channel, x);
    }
}
)";

// Every step of a small grid in one work group: the group's sums are the
// dot products, and a barrier orders each phase's stores before the next
// phase reads its neighbours'.
const char* const SOLVE_SMALL_MAIN = R"(
uniform int steps;
vec4 rzOfVertices() {
    vec4 rz = vec4(0.0);
    for (int v = int(gl_LocalInvocationID.x); v < vertexCount(); v += 128)
        for (int c = 0; c < 3; ++c) rz[c] += dot(valueAt(v, kR, c), valueAt(v, kZ, c));
    return groupSum(rz);
}
void main() {
    int first = int(gl_LocalInvocationID.x);
    int n = vertexCount();
    vec4 rz = rzOfVertices();
    vec4 rz0 = rz;
    for (int step = 0; step < steps; ++step) {
        vec4 pq = vec4(0.0);
        for (int v = first; v < n; v += 128) pq += operatorAt(v);
        pq = groupSum(pq);
        bvec4 going = bvec4(rz.x > 1e-14 * rz0.x && pq.x > 0.0, rz.y > 1e-14 * rz0.y && pq.y > 0.0,
                            rz.z > 1e-14 * rz0.z && pq.z > 0.0, false);
        vec4 alpha = mix(vec4(0.0), rz / max(pq, vec4(1e-30)), going);
        vec4 rzNew = vec4(0.0);
        for (int v = first; v < n; v += 128) rzNew += updateAt(v, alpha);
        rzNew = groupSum(rzNew);
        vec4 beta = mix(vec4(0.0), rzNew / max(rz, vec4(1e-30)), going);
        rz = mix(rz, rzNew, going);
        for (int v = first; v < n; v += 128) directionAt(v, beta);
        memoryBarrierBuffer();
        barrier();
    }
}
)";

// Each transform less the global fit: half floats are then as fine as the
// vertices' departures from it are small (a global edit's come back within
// 0.1 dB of 32-bit transforms, where whole transforms cost up to 4.7 dB).
// llvmpipe's rgba16f image stores round toward zero (phones round to
// nearest), so each value is rounded to its nearest half float first.
const char* const STORE_MAIN = R"(
layout (rgba16f, binding = 0) writeonly uniform highp image3D gridR;
layout (rgba16f, binding = 1) writeonly uniform highp image3D gridG;
layout (rgba16f, binding = 2) writeonly uniform highp image3D gridB;
vec4 nearestHalf(vec4 v) {
    ivec4 e;
    frexp(v, e);
    e = max(e, ivec4(-13));  // the subnormals' fixed step, 2^-24
    return ldexp(round(ldexp(v, 11 - e)), e - 11);
}
void main() {
    int v = int(gl_GlobalInvocationID.x);
    if (v >= vertexCount()) return;
    ivec3 p = coordOf(v);
    imageStore(gridR, p, nearestHalf(valueAt(v, kX, 0) - scalars[kGlobal]));
    imageStore(gridG, p, nearestHalf(valueAt(v, kX, 1) - scalars[kGlobal + 1]));
    imageStore(gridB, p, nearestHalf(valueAt(v, kX, 2) - scalars[kGlobal + 2]));
}
)";

std::string composed(const char* main, bool groupSum, bool op, int groupSize = kGridGroupSize) {
    return std::string(GRID_COMMON) + "layout (local_size_x = " + std::to_string(groupSize) +
           ") in;\n" + (groupSum ? GRID_GROUP_SUM : "") + (op ? GRID_OPERATOR : "") + main;
}

// The kinds of the splat as two programs: a branch on the kind inside the
// pixels' loop ran both sides on llvmpipe.
const std::string kSplatOwn =
    composed((std::string("const bool kOwnColumn = true;\n") + SPLAT_MAIN).c_str(), false, false,
             kGridSplatGroupSize);
const std::string kSplatNeighbours =
    composed((std::string("const bool kOwnColumn = false;\n") + SPLAT_MAIN).c_str(), false, false,
             kGridSplatGroupSize);
const std::string kLump = composed(LUMP_MAIN, false, false);
const std::string kGlobalFit = composed((std::string(CHOLESKY_SOLVE_SHADER) + GLOBAL_FIT_MAIN).c_str(), true, false);
const std::string kStart = composed(START_MAIN, true, true);
const std::string kReduce = composed(REDUCE_MAIN, true, false);
const std::string kApply = composed(APPLY_MAIN, true, true);
const std::string kUpdate = composed(UPDATE_MAIN, true, true);
const std::string kDirection = composed(DIRECTION_MAIN, false, true);
const std::string kStore = composed(STORE_MAIN, false, false);
const std::string kRestrict = composed(RESTRICT_MAIN, false, false);
const std::string kProlong = composed(PROLONG_MAIN, false, false);
const std::string kSolveSmall = composed(SOLVE_SMALL_MAIN, true, true);

}  // namespace

const char* const GRID_SPLAT_SHADER = kSplatOwn.c_str();
const char* const GRID_SPLAT_NEIGHBOURS_SHADER = kSplatNeighbours.c_str();
const char* const GRID_LUMP_SHADER = kLump.c_str();
const char* const GRID_GLOBAL_FIT_SHADER = kGlobalFit.c_str();
const char* const GRID_START_SHADER = kStart.c_str();
const char* const GRID_REDUCE_SHADER = kReduce.c_str();
const char* const GRID_APPLY_SHADER = kApply.c_str();
const char* const GRID_UPDATE_SHADER = kUpdate.c_str();
const char* const GRID_DIRECTION_SHADER = kDirection.c_str();
const char* const GRID_STORE_SHADER = kStore.c_str();
const char* const GRID_RESTRICT_SHADER = kRestrict.c_str();
const char* const GRID_PROLONG_SHADER = kProlong.c_str();
const char* const GRID_SOLVE_SMALL_SHADER = kSolveSmall.c_str();

// The transforms at a point: the three textures filtered at its position in
// cells plus a half over the vertices along each axis (the linear filter
// then weighs the eight vertices around it as the splat did), plus the
// global fit. Mixing the two luminance slices in 32 bits instead of the
// texture unit's weights changed no score of the fidelity bench by 0.1 dB and
// took twice the fetches.
#define GRID_SLICE                                                                   \
    "uniform highp sampler3D gridR;\n"                                                \
    "uniform highp sampler3D gridG;\n"                                                \
    "uniform highp sampler3D gridB;\n"                                                \
    "uniform highp sampler2D gridGlobal;\n"                                          \
    "uniform vec3 gridCells;\n"                                                      \
    "void transformsAt(vec2 position, vec3 colour, out vec4 r, out vec4 g, out vec4 b) {\n" \
    "    float l = clamp(dot(colour, vec3(0.25, 0.5, 0.25)), 0.0, 1.0);\n"           \
    "    vec3 at = (vec3(position, l) * gridCells + 0.5) / (gridCells + 1.0);\n"     \
    "    r = textureLod(gridR, at, 0.0) + texelFetch(gridGlobal, ivec2(0, 0), 0);\n" \
    "    g = textureLod(gridG, at, 0.0) + texelFetch(gridGlobal, ivec2(1, 0), 0);\n" \
    "    b = textureLod(gridB, at, 0.0) + texelFetch(gridGlobal, ivec2(2, 0), 0);\n" \
    "}\n"

const char* const GRID_COMBINE_FRAGMENT_SHADER =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec2 vTexCoord;\n"
    "out vec4 fragColor;\n"
    "uniform highp sampler2D srcTexture0;\n" GRID_SLICE
    "void main() {\n"
    "    vec3 colour = texelFetch(srcTexture0, ivec2(gl_FragCoord.xy), 0).rgb;\n"
    "    vec4 r, g, b;\n"
    "    transformsAt(vTexCoord, colour, r, g, b);\n"
    "    vec3 I = colour - 0.5;\n"
    "    vec3 result = vec3(dot(r.xyz, I), dot(g.xyz, I), dot(b.xyz, I)) + vec3(r.w, g.w, b.w);\n"
    "    fragColor = vec4(clamp(result, 0.0, 1.0), 1.0);\n"
    "}\n";

const char* const GRID_COMBINE_COEFFICIENTS =
    GRID_SLICE
    "struct Coefficients {\n"
    "    vec4 r;\n"
    "    vec4 g;\n"
    "    vec4 b;\n"
    "};\n"
    "Coefficients coefficientsAt(vec2 coord, vec3 colour) {\n"
    "    Coefficients c;\n"
    "    transformsAt(coord, colour, c.r, c.g, c.b);\n"
    "    return c;\n"
    "}\n"
    "vec3 applied(Coefficients c, vec3 colour) {\n"
    "    vec3 I = colour - 0.5;\n"
    "    return vec3(dot(c.r.xyz, I), dot(c.g.xyz, I), dot(c.b.xyz, I)) + vec3(c.r.w, c.g.w, c.b.w);\n"
    "}\n";

}  // namespace velmora
