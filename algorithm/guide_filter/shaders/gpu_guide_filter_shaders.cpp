#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"

namespace velmora {

// The statistics shaders declare their samplers highp: the default sampler
// precision of GLSL ES is lowp, which Mali GPUs evaluate in 16-bit floats, and
// the variance E[I*I] - mean*mean cancels away at that precision.

const char* const QUAD_VERTEX_SHADER = R"(#version 300 es
precision highp float;
layout (location = 0) in vec3 aPosition;
layout (location = 1) in vec2 aTexCoord;
out vec2 vTexCoord;
void main() {
    gl_Position = vec4(aPosition, 1.0);
    vTexCoord = aTexCoord;
}
)";

const char* const COPY_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform sampler2D srcTexture;
void main() {
    fragColor = texture(srcTexture, vTexCoord);
}
)";

const char* const MEAN_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec3 fragColor;
uniform highp sampler2D srcTexture;
const int size = 9;
uniform vec2 offset[size];
uniform vec2 texsize;
void main() {
    vec3 sum = vec3(0.0);
    for (int i = 0; i < size; ++i) {
        sum += texture(srcTexture, vTexCoord + offset[i] * texsize).rgb;
    }
    fragColor = sum / 9.0;
}
)";

// srcTexture0 input_scale, srcTexture1 input_scale_blur, srcTexture2 guide,
// srcTexture3 guide_blur.
const char* const SMALL_A_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D srcTexture1;
uniform highp sampler2D srcTexture2;
uniform highp sampler2D srcTexture3;
const int size = 9;
uniform vec2 offset[size];
uniform vec2 texsize;
uniform float EPS;
void main() {
    vec3 sII = vec3(0.0);
    vec3 sIG = vec3(0.0);
    for (int i = 0; i < size; ++i) {
        vec2 coord = vTexCoord + offset[i] * texsize;
        vec3 I = texture(srcTexture0, coord).rgb;
        vec3 G = texture(srcTexture2, coord).rgb;
        sII += I * I;
        sIG += I * G;
    }
    const float blur_ratio = 1.0 / 9.0;
    sII *= blur_ratio;
    sIG *= blur_ratio;
    vec3 mI = texture(srcTexture1, vTexCoord).rgb;
    vec3 varI = sII - mI * mI;
    vec3 mG = texture(srcTexture3, vTexCoord).rgb;
    vec3 covIG = sIG - mI * mG;
    float eps = EPS / (255.0 * 255.0);
    vec3 a = covIG / (varI + eps);
    fragColor = vec4(a, 1.0);
}
)";

// srcTexture0 input_scale_blur, srcTexture1 guide_blur, srcTexture2 small_a.
const char* const SMALL_B_BLUR_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D srcTexture1;
uniform highp sampler2D srcTexture2;
const int size = 9;
uniform vec2 offset[size];
uniform vec2 texsize;
void main() {
    vec3 sb = vec3(0.0);
    for (int i = 0; i < size; ++i) {
        vec2 coord = vTexCoord + offset[i] * texsize;
        vec3 mI = texture(srcTexture0, coord).rgb;
        vec3 mG = texture(srcTexture1, coord).rgb;
        vec3 a = texture(srcTexture2, coord).rgb;
        vec3 b = mG - a * mI;
        sb += b;
    }
    const float blur_ratio = 1.0 / 9.0;
    sb *= blur_ratio;
    fragColor = vec4(sb, 1.0);
}
)";

// srcTexture0 small_a_blur, srcTexture1 small_b_blur, srcTexture2 input.
const char* const RESULT_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D srcTexture1;
uniform highp sampler2D srcTexture2;
void main() {
    vec3 A = texture(srcTexture0, vTexCoord).rgb;
    vec3 B = texture(srcTexture1, vTexCoord).rgb;
    vec3 I = texture(srcTexture2, vTexCoord).rgb;
    fragColor = vec4(clamp(A * I + B, 0.0, 1.0), 1.0);
}
)";

const char* const COMPUTE_SHADER_HEADER = "#version 310 es\n    precision highp float;\n  ";

const char* const DOWNSCALE_DIVIDE_BODY = R"(
uniform sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
uniform ivec2 scale_ratio;
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    ivec2 begin = pos * scale_ratio;
    ivec2 end = (pos + 1) * scale_ratio - 1;
    vec3 sum = vec3(0.0);
    for (int x = begin.x; x <= end.x; ++x) {
        for (int y = begin.y; y <= end.y; ++y) {
            sum += texelFetch(srcTexture, ivec2(x, y), 0).rgb;
        }
    }
    int area = scale_ratio.x * scale_ratio.y;
    imageStore(output_image, pos, vec4(sum / float(area), 1.0));
}
)";

// wh_params: width small block count, width big block pixel count, height ratio.
const char* const DOWNSCALE_W_NONDIVIDE_BODY = R"(
uniform sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
uniform ivec3 wh_params;
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    int n = wh_params.x;
    int P = wh_params.y;
    int r = wh_params.z;
    int k = pos.x / n;
    int X0 = k * P;
    vec4 e = w_params_info[pos.x - k * n];
    int b = int(e.x);
    int t = int(e.y);
    int y0 = pos.y * r;
    int y1 = (pos.y + 1) * r - 1;
    vec3 sum = vec3(0.0);
    // mid columns whose ratio is 1
    for (int x = b + 1; x <= t - 1; ++x) {
        for (int y = y0; y <= y1; ++y) {
            sum += texelFetch(srcTexture, ivec2(X0 + x, y), 0).rgb;
        }
    }
    for (int y = y0; y <= y1; ++y) {
        sum += texelFetch(srcTexture, ivec2(X0 + b, y), 0).rgb * e.z;
        sum += texelFetch(srcTexture, ivec2(X0 + t, y), 0).rgb * e.w;
    }
    float area = float(r) * (w_params_info[0].y + w_params_info[0].w);
    imageStore(output_image, pos, vec4(sum / area, 1.0));
}
)";

// wh_params: height small block count, height big block pixel count, width ratio.
const char* const DOWNSCALE_H_NONDIVIDE_BODY = R"(
uniform sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
uniform ivec3 wh_params;
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    int n = wh_params.x;
    int P = wh_params.y;
    int r = wh_params.z;
    int k = pos.y / n;
    int Y0 = k * P;
    vec4 e = h_params_info[pos.y - k * n];
    int b = int(e.x);
    int t = int(e.y);
    int x0 = pos.x * r;
    int x1 = (pos.x + 1) * r - 1;
    vec3 sum = vec3(0.0);
    // mid rows whose ratio is 1
    for (int y = b + 1; y <= t - 1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            sum += texelFetch(srcTexture, ivec2(x, Y0 + y), 0).rgb;
        }
    }
    for (int x = x0; x <= x1; ++x) {
        sum += texelFetch(srcTexture, ivec2(x, Y0 + b), 0).rgb * e.z;
        sum += texelFetch(srcTexture, ivec2(x, Y0 + t), 0).rgb * e.w;
    }
    float area = float(r) * (h_params_info[0].y + h_params_info[0].w);
    imageStore(output_image, pos, vec4(sum / area, 1.0));
}
)";

// wh_params: width small block count, width big block pixel count, height small
// block count, height big block pixel count.
const char* const DOWNSCALE_WH_NONDIVIDE_BODY = R"(
uniform sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
uniform ivec4 wh_params;
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    ivec2 n = wh_params.xz;
    ivec2 P = wh_params.yw;
    vec2 size = vec2(w_params_info[0].y + w_params_info[0].w,
                     h_params_info[0].y + h_params_info[0].w);
    ivec2 k = pos / n;
    ivec2 origin = k * P;
    vec4 ew = w_params_info[pos.x - k.x * n.x];
    vec4 eh = h_params_info[pos.y - k.y * n.y];
    int bx = int(ew.x);
    int tx = int(ew.y);
    int by = int(eh.x);
    int ty = int(eh.y);
    vec3 sum = vec3(0.0);
    // mid pixel whose ratio is 1
    for (int x = bx + 1; x <= tx - 1; ++x) {
        for (int y = by + 1; y <= ty - 1; ++y) {
            sum += texelFetch(srcTexture, origin + ivec2(x, y), 0).rgb;
        }
    }
    // top and bottom
    for (int x = bx + 1; x <= tx - 1; ++x) {
        sum += texelFetch(srcTexture, origin + ivec2(x, by), 0).rgb * eh.z;
        sum += texelFetch(srcTexture, origin + ivec2(x, ty), 0).rgb * eh.w;
    }
    // left and right
    for (int y = by + 1; y <= ty - 1; ++y) {
        sum += texelFetch(srcTexture, origin + ivec2(bx, y), 0).rgb * ew.z;
        sum += texelFetch(srcTexture, origin + ivec2(tx, y), 0).rgb * ew.w;
    }
    // corners
    sum += texelFetch(srcTexture, origin + ivec2(bx, by), 0).rgb * ew.z * eh.z;
    sum += texelFetch(srcTexture, origin + ivec2(bx, ty), 0).rgb * ew.z * eh.w;
    sum += texelFetch(srcTexture, origin + ivec2(tx, ty), 0).rgb * ew.w * eh.w;
    sum += texelFetch(srcTexture, origin + ivec2(tx, by), 0).rgb * ew.w * eh.z;
    float area = size.x * size.y;
    imageStore(output_image, pos, vec4(sum / area, 1.0));
}
)";

}  // namespace velmora
