#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"

#include <algorithm>
#include <map>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/core/Messaging.h"
#include "framework/graphics/Shaders.h"
#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.Compute.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

namespace {

using Kind = Fw::TContextShaderVariableKind;

constexpr std::string_view PixelHead =
    "in vec4 TEX0;\r\n"
    "in vec4 v_Position;\r\n"
    "layout(location = 0) out vec4 o_FragColor;\r\n";

constexpr std::string_view ToneMapping =
    "#define GAMMA 2.2\r\n"
    "vec3 toneMapACES(vec3 p_Color)\r\n"
    "{\r\n"
    "  return clamp((p_Color * (2.51 * p_Color + 0.03)) / (p_Color * (2.43 * p_Color + 0.59) + 0.14), 0.0, 1.0);\r\n"
    "}\r\n"
    "vec3 toneMapACES_Hill(vec3 p_Color)\r\n"
    "{\r\n"
    "  const mat3 l_Input = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777);\r\n"
    "  const mat3 l_Output = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602);\r\n"
    "  vec3 l_Color = l_Input * p_Color;\r\n"
    "  vec3 l_A = l_Color * (l_Color + 0.0245786) - 0.000090537;\r\n"
    "  vec3 l_B = l_Color * (0.983729 * l_Color + 0.4329510) + 0.238081;\r\n"
    "  return clamp(l_Output * (l_A / l_B), 0.0, 1.0);\r\n"
    "}\r\n"
    "vec3 linearToSRGB(vec3 p_Color)\r\n"
    "{\r\n"
    "  return pow(p_Color, vec3(1.0 / GAMMA));\r\n"
    "}\r\n"
    "vec3 sRGBToLinear(vec3 p_Color)\r\n"
    "{\r\n"
    "  return pow(p_Color, vec3(GAMMA));\r\n"
    "}\r\n";

std::string FloatText(double AValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", AValue);
    std::string s(text);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Reads of the radial kind gathered by texel: at most this many.
constexpr std::size_t RadialTapsMax = 128;

std::string FloatText(double AValue);

// The radial stage; with ATaps the gathered reads are written into the
// text as constants (a loop of a known length, unrolled, instead of one
// over _TapCount uniform taps), with the same arithmetic per read.
std::string RadialStage(const std::vector<Fw::TVector3D>& ATaps = {}) {
    std::string s = "#version 430\r\n";
    s += PixelHead;
    s += "uniform sampler2D _Input;\r\nuniform vec2 _Radius;\r\nuniform float _Exposure;\r\n";
    if (ATaps.empty())
        s += "uniform vec4 _Taps[" + std::to_string(RadialTapsMax) + "];\r\nuniform float _TapCount;\r\n";
    s += PassShaderText::LookupFunctions();
    s += ToneMapping;
    // Where the pixel lies on a texel centre of the input, the 257 samples
    // are read through the texels they fall on (_Taps: offsets in texels
    // and the summed filter weights, neighbours in a row sharing one
    // filtered read); elsewhere each sample is read.
    s += "void main()\r\n"
         "{\r\n"
         "  vec4 l_Sum = vec4(0.0);\r\n"
         "  vec2 l_Size = vec2(textureSize(_Input, 0));\r\n"
         "  vec2 l_Texel = TEX0.xy * l_Size - 0.5;\r\n";
    if (ATaps.empty()) {
        s += "  int l_Count = int(_TapCount);\r\n"
             "  if (l_Count > 0 && all(lessThan(abs(l_Texel - round(l_Texel)), vec2(0.01)))) {\r\n"
             "    vec2 l_Centre = (round(l_Texel) + 0.5) / l_Size;\r\n"
             "    for (int l_I = 0; l_I < l_Count; l_I++) {\r\n"
             "      l_Sum += tex2D(_Input, l_Centre + _Taps[l_I].xy / l_Size) * _Taps[l_I].z;\r\n"
             "    }\r\n";
    } else {
        s += "  if (all(lessThan(abs(l_Texel - round(l_Texel)), vec2(0.01)))) {\r\n"
             "    vec2 l_Centre = (round(l_Texel) + 0.5) / l_Size;\r\n";
        for (const Fw::TVector3D& tap : ATaps)
            s += "    l_Sum += tex2D(_Input, l_Centre + vec2(" + FloatText(tap.X) + ", " + FloatText(tap.Y) +
                 ") / l_Size) * " + FloatText(tap.Z) + ";\r\n";
    }
    s += "  } else {\r\n"
         "  l_Sum = tex2D(_Input, TEX0.xy);\r\n"
         "  for (int l_D = 0; l_D < 32; l_D++) {\r\n"
         "    float l_Angle = float(l_D) * 6.28318530718 / 32.0;\r\n"
         "    vec2 l_Dir = vec2(cos(l_Angle), sin(l_Angle));\r\n"
         "    for (int l_R = 1; l_R <= 8; l_R++) {\r\n"
         "      l_Sum += tex2D(_Input, TEX0.xy + l_Dir * _Radius * (float(l_R) / 8.0));\r\n"
         "    }\r\n"
         "  }\r\n"
         "  }\r\n"
         "  l_Sum /= 241.0;\r\n"
         "  vec3 l_Color = toneMapACES(l_Sum.rgb * _Exposure);\r\n"
         "  o_FragColor = vec4(pow(l_Color, vec3(1.0 / GAMMA)), l_Sum.a);\r\n"
         "}\r\n";
    return s;
}

// The radial kind's 257 samples (the centre, then 32 directions of 8 rings
// out to 4 x AAmount texels) gathered by texel around a texel centre: each
// sample gives the four texels around it their bilinear weights. Keys are
// (row, column) offsets in texels.
std::map<std::pair<int, int>, double> RadialTexelWeights(float AAmount) {
    std::map<std::pair<int, int>, double> texels;
    const auto add = [&texels](double AX, double AY) {
        const double x0 = std::floor(AX), y0 = std::floor(AY);
        const double fx = AX - x0, fy = AY - y0;
        const int i = static_cast<int>(x0), j = static_cast<int>(y0);
        texels[{j, i}] += (1.0 - fx) * (1.0 - fy);
        texels[{j, i + 1}] += fx * (1.0 - fy);
        texels[{j + 1, i}] += (1.0 - fx) * fy;
        texels[{j + 1, i + 1}] += fx * fy;
    };
    add(0.0, 0.0);
    const float radius = 4.0f * AAmount;
    for (int d = 0; d < 32; ++d) {
        const float angle = static_cast<float>(d) * 6.28318530718f / 32.0f;
        const float cx = std::cos(angle), cy = std::sin(angle);
        for (int r = 1; r <= 8; ++r) {
            const float ring = radius * (static_cast<float>(r) / 8.0f);
            add(static_cast<double>(cx * ring), static_cast<double>(cy * ring));
        }
    }
    return texels;
}

// The radial kind's samples as filtered reads of the texels around a texel
// centre: two neighbours of a row of RadialTexelWeights become one read
// between them, placed by their weights. Empty when more than RadialTapsMax
// reads remain.
std::vector<Fw::TVector3D> RadialTaps(float AAmount) {
    const std::map<std::pair<int, int>, double> texels = RadialTexelWeights(AAmount);
    std::vector<Fw::TVector3D> taps;
    for (auto it = texels.begin(); it != texels.end();) {
        const auto [j, i] = it->first;
        const double w = it->second;
        auto next = std::next(it);
        if (w <= 0.0) {
            it = next;
            continue;
        }
        if (next != texels.end() && next->first == std::pair<int, int>{j, i + 1} && next->second > 0.0) {
            const double both = w + next->second;
            taps.push_back({static_cast<float>(i + next->second / both), static_cast<float>(j), static_cast<float>(both),
                            0.0f});
            it = std::next(next);
        } else {
            taps.push_back({static_cast<float>(i), static_cast<float>(j), static_cast<float>(w), 0.0f});
            it = next;
        }
        if (taps.size() > RadialTapsMax) return {};
    }
    return taps;
}

// The radial kind's texel weights folded by their mirror symmetry: Weights
// holds, for rows and columns 0 .. Reach, the weight shared by the texels
// (+-row, +-column) away. Empty when the weights are not symmetric or reach
// further than RadialReachMax.
struct TRadialTexels {
    int Reach = 0;
    std::vector<double> Weights;  // (Reach + 1) x (Reach + 1), by row
};

// At most this many texels out for the gathered radial kind (its program
// sums (2 x reach + 1) columns per pixel); further uses the stage.
constexpr int RadialReachMax = 24;

TRadialTexels RadialTexels(float AAmount) {
    TRadialTexels r;
    const std::map<std::pair<int, int>, double> texels = RadialTexelWeights(AAmount);
    int reach = 0;
    for (const auto& [at, w] : texels)
        if (w != 0.0) reach = std::max({reach, std::abs(at.first), std::abs(at.second)});
    if (reach > RadialReachMax) return r;
    const auto weight = [&texels](int AJ, int AI) {
        const auto it = texels.find({AJ, AI});
        return it != texels.end() ? it->second : 0.0;
    };
    const std::size_t side = static_cast<std::size_t>(reach) + 1;
    std::vector<double> folded(side * side, 0.0);
    for (int j = 0; j <= reach; ++j)
        for (int i = 0; i <= reach; ++i) {
            const double w[4] = {weight(j, i), weight(-j, i), weight(j, -i), weight(-j, -i)};
            // The directions mirror each other up to the rounding of their
            // sines and cosines.
            for (double v : w)
                if (std::abs(v - w[0]) > 1e-5) return r;
            folded[static_cast<std::size_t>(j) * side + static_cast<std::size_t>(i)] = (w[0] + w[1] + w[2] + w[3]) / 4.0;
        }
    r.Reach = reach;
    r.Weights = std::move(folded);
    return r;
}

// The program that finds, for each row of the radial kind's input, the
// first and the last column holding a texel that is not zero in a channel
// the blur sums (the colours of an opaque input, else all four): one
// invocation a row; a row of zeros gets first > last. _Layout: width, height.
std::string RadialRowsProgram(bool AOpaque) {
    std::string s = "#version 430\r\n";
    s += "layout(local_size_x = 8) in;\r\n";
    s += "uniform sampler2D _Input;\r\nuniform ivec4 _Layout;\r\n";
    s += "layout(std430, binding = 0) writeonly buffer _RowsBlock { ivec2 _Rows[]; };\r\n";
    s += "void main()\r\n{\r\n"
         "  int l_Y = int(gl_GlobalInvocationID.x);\r\n"
         "  if (l_Y >= _Layout.y) return;\r\n"
         "  int l_First = _Layout.x, l_Last = -1;\r\n"
         "  for (int l_X = 0; l_X < _Layout.x; l_X++) {\r\n";
    s += AOpaque ? "    bool l_Set = any(notEqual(texelFetch(_Input, ivec2(l_X, l_Y), 0).rgb, vec3(0.0)));\r\n"
                 : "    bool l_Set = any(notEqual(texelFetch(_Input, ivec2(l_X, l_Y), 0), vec4(0.0)));\r\n";
    s += "    l_First = l_Set ? min(l_First, l_X) : l_First;\r\n"
         "    l_Last = l_Set ? l_X : l_Last;\r\n"
         "  }\r\n"
         "  _Rows[l_Y] = ivec2(l_First, l_Last);\r\n"
         "}\r\n";
    return s;
}

// The compute program of the gathered radial kind writing an image of the
// layout AImage, the input clamped to its edges: each invocation walks one
// run of two rows; each step fetches one column of 2 x reach + 2 texels,
// sums it by each column's weights for either row and adds that to the
// pixels it reaches (kept in registers), then tone maps and writes the two
// pixels that are complete. Only the stretch of the run whose kernel reaches
// a texel that is not zero is walked (from the first and the last such
// column of the rows it reaches, which RadialRowsProgram left in _Rows; the
// clamping at the edges reaches no other columns); the rest is written with
// the sum of nothing, which is what its zeros add up to (the weights are
// positive, so each pixel walked sums the same terms in the same order).
// _Layout: width, height, pixels per run, runs per row; _Values.x: exposure.
// Invocations go row pair by row pair, then run by run.
// An opaque input (no alpha channel: every texel's alpha 1) sums its colours
// only; the alpha is then the samples' count over 241.
std::string RadialTexelsProgram(const TRadialTexels& ATexels, std::string_view AImage, bool AOpaque) {
    const int reach = ATexels.Reach;
    const std::size_t side = static_cast<std::size_t>(reach) + 1;
    const auto n = [](int AValue) { return std::to_string(AValue); };
    const std::string type = AOpaque ? "vec3" : "vec4";
    std::string s = "#version 430\r\n";
    s += "layout(local_size_x = 8) in;\r\n";
    s += "uniform sampler2D _Input;\r\nuniform ivec4 _Layout;\r\nuniform vec4 _Values;\r\n";
    s += "layout(" + std::string(AImage) + ", binding = 0) writeonly uniform image2D _Output;\r\n";
    s += "layout(std430, binding = 0) readonly buffer _RowsBlock { ivec2 _Rows[]; };\r\n";
    s += ToneMapping;
    s += type + " texelAt(int p_X, int p_Y)\r\n{\r\n"
         "  return texelFetch(_Input, clamp(ivec2(p_X, p_Y), ivec2(0), _Layout.xy - 1), 0)" +
         (AOpaque ? ".rgb" : "") + ";\r\n}\r\n";
    s += "vec4 result(" + type + " p_Sum)\r\n{\r\n";
    s += AOpaque ? "  vec4 l_Sum = vec4(p_Sum, 257.0) / 241.0;\r\n" : "  vec4 l_Sum = p_Sum / 241.0;\r\n";
    s += "  vec3 l_Color = toneMapACES(l_Sum.rgb * _Values.x);\r\n"
         "  return vec4(pow(l_Color, vec3(1.0 / GAMMA)), l_Sum.a);\r\n}\r\n";
    s += "void store(" + type + " p_Sum, int p_X, int p_Y)\r\n{\r\n"
         "  imageStore(_Output, ivec2(p_X, p_Y), result(p_Sum));\r\n}\r\n";
    // Two rows an invocation: l_Y and l_Y + 1 share the column's fetches.
    s += "void main()\r\n{\r\n"
         "  int l_Id = int(gl_GlobalInvocationID.x);\r\n"
         "  int l_Pairs = (_Layout.y + 1) / 2;\r\n"
         "  int l_Y = (l_Id % l_Pairs) * 2;\r\n"
         "  int l_Run = l_Id / l_Pairs;\r\n"
         "  if (l_Run >= _Layout.w) return;\r\n"
         "  bool l_Second = l_Y + 1 < _Layout.y;\r\n"
         "  int l_Begin = l_Run * _Layout.z;\r\n"
         "  int l_End = min(l_Begin + _Layout.z, _Layout.x);\r\n"
         "  if (l_Begin >= l_End) return;\r\n";
    // The columns of the rows the kernel reaches that hold a texel other
    // than zero, and the pixels of the run whose kernel reaches one:
    // [l_From, l_To).
    s += "  int l_First = _Layout.x, l_Last = -1;\r\n"
         "  for (int l_R = l_Y - " + n(reach) + "; l_R <= l_Y + " + n(reach + 1) + "; l_R++) {\r\n"
         "    ivec2 l_Row = _Rows[clamp(l_R, 0, _Layout.y - 1)];\r\n"
         "    l_First = min(l_First, l_Row.x);\r\n"
         "    l_Last = max(l_Last, l_Row.y);\r\n"
         "  }\r\n"
         "  int l_From = l_End, l_To = l_End;\r\n"
         "  if (l_First <= l_Last) {\r\n"
         "    l_From = clamp(l_First - " + n(reach) + ", l_Begin, l_End);\r\n"
         "    l_To = clamp(l_Last + " + n(reach + 1) + ", l_From, l_End);\r\n"
         "  }\r\n"
         "  vec4 l_Blank = result(" + type + "(0.0));\r\n"
         "  for (int l_X = l_Begin; l_X < l_From; l_X++) {\r\n"
         "    imageStore(_Output, ivec2(l_X, l_Y), l_Blank);\r\n"
         "    if (l_Second) imageStore(_Output, ivec2(l_X, l_Y + 1), l_Blank);\r\n"
         "  }\r\n"
         "  for (int l_X = l_To; l_X < l_End; l_X++) {\r\n"
         "    imageStore(_Output, ivec2(l_X, l_Y), l_Blank);\r\n"
         "    if (l_Second) imageStore(_Output, ivec2(l_X, l_Y + 1), l_Blank);\r\n"
         "  }\r\n";
    // a<m>, b<m>: the sums of the pixels m columns after the step's, in the
    // first and the second row.
    const int last = 2 * reach;
    for (int m = 0; m <= last; ++m)
        s += "  " + type + " a" + n(m) + " = " + type + "(0.0), b" + n(m) + " = " + type + "(0.0);\r\n";
    s += "  for (int l_X = l_From < l_To ? l_From - " + n(last) + " : l_To; l_X < l_To; l_X++) {\r\n";
    s += "    int l_C = l_X + " + n(reach) + ";\r\n";
    // t<k>: the texel k - reach rows from the first row.
    for (int k = 0; k <= last + 1; ++k)
        s += "    " + type + " t" + n(k) + " = texelAt(l_C, l_Y + " + n(k - reach) + ");\r\n";
    // p<j>, q<j>: the texels j rows above and below the first, the second row.
    s += "    " + type + " p0 = t" + n(reach) + ", q0 = t" + n(reach + 1) + ";\r\n";
    for (int j = 1; j <= reach; ++j)
        s += "    " + type + " p" + n(j) + " = t" + n(reach + j) + " + t" + n(reach - j) + ", q" + n(j) + " = t" +
             n(reach + 1 + j) + " + t" + n(reach + 1 - j) + ";\r\n";
    for (int i = 0; i <= reach; ++i) {
        std::string first, second;
        for (int j = 0; j <= reach; ++j) {
            const double w = ATexels.Weights[static_cast<std::size_t>(j) * side + static_cast<std::size_t>(i)];
            if (w == 0.0) continue;
            const std::string term = n(j) + " * " + FloatText(w);
            if (!first.empty()) {
                first += " + ";
                second += " + ";
            }
            first.append("p").append(term);
            second.append("q").append(term);
        }
        if (first.empty()) continue;
        s += "    { " + type + " l_V = " + first + "; a" + n(reach - i) + " += l_V;";
        if (i > 0) s += " a" + n(reach + i) + " += l_V;";
        s += " }\r\n";
        s += "    { " + type + " l_V = " + second + "; b" + n(reach - i) + " += l_V;";
        if (i > 0) s += " b" + n(reach + i) + " += l_V;";
        s += " }\r\n";
    }
    s += "    if (l_X >= l_From) {\r\n"
         "      store(a0, l_X, l_Y);\r\n"
         "      if (l_Second) store(b0, l_X, l_Y + 1);\r\n"
         "    }\r\n";
    for (int m = 0; m < last; ++m) s += "    a" + n(m) + " = a" + n(m + 1) + "; b" + n(m) + " = b" + n(m + 1) + ";\r\n";
    s += "    a" + n(last) + " = " + type + "(0.0); b" + n(last) + " = " + type + "(0.0);\r\n";
    s += "  }\r\n}\r\n";
    return s;
}

// The fast kind's 19 weights, for the taps at offsets -8 .. 10.
constexpr std::string_view FastWeightsText =
    "const float c_Weights[19] = float[](0.03887254, 0.0431734808, 0.0473619401, 0.051319249, 0.0549249202,\r\n"
    "  0.058062654, 0.0606265292, 0.0625268966, 0.0636955872, 0.03887254, 0.0636955872, 0.0625268966,\r\n"
    "  0.0606265292, 0.058062654, 0.0549249202, 0.051319249, 0.0473619401, 0.0431734808, 0.03887254);\r\n";

std::string FastStage(bool AVertical) {
    std::string s = "#version 430\r\n";
    s += PixelHead;
    s += "uniform sampler2D _Input;\r\nuniform float _Width;\r\n";
    s += PassShaderText::LookupFunctions();
    s += FastWeightsText;
    s += "void main()\r\n"
         "{\r\n"
         "  vec4 l_Sum = vec4(0.0);\r\n"
         "  for (int l_K = -8; l_K <= 10; l_K++) {\r\n";
    s += AVertical ? "    vec2 l_Offset = vec2(0.0, float(l_K) / _Width);\r\n"
                   : "    vec2 l_Offset = vec2(float(l_K) / _Width, 0.0);\r\n";
    s += "    l_Sum += tex2D(_Input, clamp(TEX0.xy + l_Offset, 0.0, 1.0)) * c_Weights[l_K + 8];\r\n"
         "  }\r\n"
         "  o_FragColor = l_Sum;\r\n"
         "}\r\n";
    return s;
}

constexpr int GaussHalf = 17;  // KERNEL_SIZE 35

// gauss(k) + gauss(k + 1) for k = -17 .. 17 (sigma 7, PI 3.14159265), divided
// by their sum: the Gaussian kind's weights.
std::vector<double> GaussWeights() {
    const auto gauss = [](double AX) {
        constexpr double Sigma = 7.0, Pi = 3.14159265;
        return 1.0 / (2.0 * Pi * Sigma * Sigma) * std::exp(-(AX * AX) / (2.0 * Sigma * Sigma));
    };
    std::vector<double> w;
    double sum = 0.0;
    for (int k = -GaussHalf; k <= GaussHalf; ++k) {
        w.push_back(gauss(k) + gauss(k + 1));
        sum += w.back();
    }
    for (double& v : w) v /= sum;
    return w;
}

std::string GaussWeightsText() {
    std::string s = "const float c_Gauss[KERNEL_SIZE] = float[](";
    const std::vector<double> weights = GaussWeights();
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (i > 0) s += i % 6 == 0 ? ",\r\n  " : ", ";
        s += FloatText(weights[i]);
    }
    return s + ");\r\n";
}

std::string GaussStage(bool AVertical) {
    std::string s = "#version 430\r\n";
    s += PixelHead;
    s += "uniform sampler2D _Input;\r\nuniform float _Width;\r\n";
    s += PassShaderText::LookupFunctions();
    s += "#define KERNEL_SIZE 35\r\n"
         "#define PI 3.14159265\r\n"
         "float gauss(float p_X, float p_Sigma)\r\n"
         "{\r\n"
         "  return 1.0 / (2.0 * PI * p_Sigma * p_Sigma) * exp(-(p_X * p_X) / (2.0 * p_Sigma * p_Sigma));\r\n"
         "}\r\n"
         "float gauss2D(vec2 p_X, float p_Sigma)\r\n"
         "{\r\n"
         "  return 1.0 / (2.0 * PI * p_Sigma * p_Sigma) * exp(-dot(p_X, p_X) / (2.0 * p_Sigma * p_Sigma));\r\n"
         "}\r\n"
         "vec4 blurLinear(sampler2D p_Input, vec2 p_Coord, vec2 p_Dir, vec2 p_Texel)\r\n"
         "{\r\n"
         "  vec4 l_Sum = vec4(0.0);\r\n"
         "  float l_Weights = 0.0;\r\n"
         "  for (int l_K = -KERNEL_SIZE / 2; l_K <= KERNEL_SIZE / 2; l_K += 2) {\r\n"
         "    float l_W0 = gauss(float(l_K), 7.0);\r\n"
         "    float l_W1 = gauss(float(l_K + 1), 7.0);\r\n"
         "    float l_Offset = float(l_K) + l_W1 / (l_W0 + l_W1);\r\n"
         "    l_Sum += tex2D(p_Input, p_Coord + p_Dir * p_Texel * l_Offset) * (l_W0 + l_W1);\r\n"
         "    l_Weights += l_W0 + l_W1;\r\n"
         "  }\r\n"
         "  return l_Sum / l_Weights;\r\n"
         "}\r\n";
    // The weights gauss(k) + gauss(k + 1) divided by their sum, worked out
    // once instead of twice per tap and pixel.
    s += GaussWeightsText();
    s += "void main()\r\n"
         "{\r\n";
    s += AVertical ? "  vec2 l_Dir = vec2(0.0, 1.0);\r\n" : "  vec2 l_Dir = vec2(1.0, 0.0);\r\n";
    s += "  vec2 l_Texel = vec2(1.0 / _Width);\r\n"
         "  vec4 l_Sum = vec4(0.0);\r\n"
         "  for (int l_K = -KERNEL_SIZE / 2; l_K <= KERNEL_SIZE / 2; l_K++) {\r\n"
         "    l_Sum += tex2D(_Input, TEX0.xy + l_Dir * l_Texel * float(l_K)) * c_Gauss[l_K + KERNEL_SIZE / 2];\r\n"
         "  }\r\n"
         "  o_FragColor = l_Sum;\r\n"
         "}\r\n";
    return s;
}

// The Gaussian kind along one axis, summed by texel: where every pixel of
// the target lies on the texel centre of the input with the same index, tap
// k reads at the pixel's texel plus k * step texels along the axis, that is
// the texels floor(k * step) and floor(k * step) + 1 away with the filter's
// weights (the first alone where k * step is whole). Gathered by offset, the
// 35 taps become fixed weights of the texels First + i * Stride away,
// i = 0 .. Weights.size() - 1 (zero for offsets no tap reads).
// Where the texels are walked one by one (Stride 1) and the taps fall
// between two texels at a few recurring fractions (steps such as 1.5 or
// 2.25 texels), they are also kept by fraction: the taps of a fraction f,
// S(p) = sum of w * T(p + offset), read as (1 - f) S(p) + f S(p + 1), each
// S shared by two neighbouring positions; the taps on whole texels in Whole
// (offsets from First). Fewer products per position than the gathered
// weights, which hold every texel that two taps read.
struct TGaussFraction {
    double F = 0.0;
    std::vector<std::pair<std::int64_t, double>> Taps;  // offset from First, weight
};
struct TGaussTexels {
    std::int64_t First = 0;
    std::int64_t Stride = 1;
    std::vector<double> Weights;
    std::vector<std::pair<std::int64_t, double>> Whole;
    std::vector<TGaussFraction> Fractions;  // empty: the gathered weights
};

// At most this many texels in the window a run of the gathered Gaussian
// keeps (vec4 registers of its program); longer windows use the stages.
constexpr std::size_t GaussWindowMax = 128;
// The positions a run of the gathered Gaussian writes per step.
constexpr std::size_t GaussUnroll = 4;
// At most this many fractions for the taps kept by fraction.
constexpr std::size_t GaussFractionsMax = 4;

// The gathered weights for taps AStep texels apart; empty Weights when the
// window would be longer than GaussWindowMax.
TGaussTexels GaussTexels(double AStep) {
    TGaussTexels r;
    if (!std::isfinite(AStep) || std::abs(AStep) * GaussHalf > 1e6) return r;
    const std::vector<double> weights = GaussWeights();
    std::map<std::int64_t, double> byOffset;
    for (int k = -GaussHalf; k <= GaussHalf; ++k) {
        const double w = weights[static_cast<std::size_t>(k + GaussHalf)];
        double at = static_cast<double>(k) * AStep;
        // Within the filter's weight precision of a texel: that texel alone.
        if (std::abs(at - std::round(at)) < 1.0 / 512.0) at = std::round(at);
        const double lower = std::floor(at), f = at - lower;
        byOffset[static_cast<std::int64_t>(lower)] += w * (1.0 - f);
        if (f > 0.0) byOffset[static_cast<std::int64_t>(lower) + 1] += w * f;
    }
    const std::int64_t first = byOffset.begin()->first, last = byOffset.rbegin()->first;
    std::int64_t stride = 0;
    for (const auto& [offset, w] : byOffset) stride = std::gcd(stride, offset - first);
    if (stride <= 0) stride = 1;
    const std::int64_t count = (last - first) / stride + 1;
    if (count > static_cast<std::int64_t>(GaussWindowMax)) return r;
    r.First = first;
    r.Stride = stride;
    r.Weights.assign(static_cast<std::size_t>(count), 0.0);
    for (const auto& [offset, w] : byOffset) r.Weights[static_cast<std::size_t>((offset - first) / stride)] = w;
    if (stride != 1) return r;
    // The taps by fraction: k * AStep has the same fraction as the taps a
    // whole number of steps' denominator away, up to the rounding of AStep
    // (a step given in single precision: a few millionths of a texel at
    // the kernel's ends, taken as one fraction).
    std::vector<std::pair<std::int64_t, double>> whole;
    std::vector<TGaussFraction> fractions;
    for (int k = -GaussHalf; k <= GaussHalf; ++k) {
        const double w = weights[static_cast<std::size_t>(k + GaussHalf)];
        double at = static_cast<double>(k) * AStep;
        if (std::abs(at - std::round(at)) < 1.0 / 512.0) at = std::round(at);
        const double lower = std::floor(at), f = at - lower;
        const std::int64_t offset = static_cast<std::int64_t>(lower) - first;
        if (f == 0.0) {
            whole.emplace_back(offset, w);
            continue;
        }
        auto it = std::find_if(fractions.begin(), fractions.end(),
                               [f](const TGaussFraction& AFraction) { return std::abs(AFraction.F - f) < 1e-4; });
        if (it == fractions.end()) {
            if (fractions.size() == GaussFractionsMax) return r;
            it = fractions.insert(fractions.end(), TGaussFraction{f, {}});
        }
        it->Taps.emplace_back(offset, w);
    }
    std::size_t products = whole.size(), gathered = 0;
    for (const TGaussFraction& fraction : fractions) products += fraction.Taps.size() + 2;
    for (double w : r.Weights) gathered += w != 0.0 ? 1 : 0;
    if (fractions.empty() || products >= gathered) return r;
    r.Whole = std::move(whole);
    r.Fractions = std::move(fractions);
    return r;
}

// The invocations of a work group of the line-walking compute programs:
// neighbouring lines, so that a group's writes across them fill whole cache
// lines and no two threads of the GL write the same one.
constexpr int LineGroup = 16;
// The invocations (lines or segments of lines) a line-walking program is
// given where the picture has enough lines: enough for the GL's threads.
constexpr std::int64_t LineWork = 1024;

// The compute program of the gathered Gaussian along the axis, writing an
// image of the layout AImage (AEdge: past the input's ends the edge texel,
// otherwise the border colour _Values), reading the input as an image of the
// layout AInputImage where it has one (the same texels for less work on a
// software GL), else by texel fetches. Each invocation blurs one segment of
// one line: it walks the segment's positions residue by residue (modulo
// Stride), keeping the window of texels the next position reads in
// registers: one fetch per position instead of 35 filtered reads (with the
// taps kept by fraction, their sums by fraction carried to the next
// position, which reads them as its first texels). _Layout:
// the length along the axis, the lines across it, the positions per segment.
// Invocations go line by line, then segment by segment.
std::string GaussTexelsProgram(const TGaussTexels& ATexels, bool AVertical, std::string_view AImage, bool AEdge,
                               std::string_view AInputImage) {
    const std::size_t count = ATexels.Weights.size();
    const std::string stride = std::to_string(ATexels.Stride), first = std::to_string(ATexels.First);
    std::string s = "#version 430\r\n";
    s += "layout(local_size_x = " + std::to_string(LineGroup) + ") in;\r\n";
    s += "uniform sampler2D _Input;\r\nuniform ivec4 _Layout;\r\nuniform vec4 _Values;\r\n";
    s += "layout(" + std::string(AImage) + ", binding = 0) writeonly uniform image2D _Output;\r\n";
    if (!AInputImage.empty())
        s += "layout(" + std::string(AInputImage) + ", binding = 1) readonly uniform image2D _InputImage;\r\n";
    s += "vec4 texelAt(int p_Along, int p_Line)\r\n{\r\n";
    if (AEdge)
        s += "  int l_At = clamp(p_Along, 0, _Layout.x - 1);\r\n";
    else
        s += "  if (p_Along < 0 || p_Along >= _Layout.x) return _Values;\r\n  int l_At = p_Along;\r\n";
    const std::string texel = AVertical ? "ivec2(p_Line, l_At)" : "ivec2(l_At, p_Line)";
    s += AInputImage.empty() ? "  return texelFetch(_Input, " + texel + ", 0);\r\n"
                             : "  return imageLoad(_InputImage, " + texel + ");\r\n";
    s += "}\r\n";
    s += "void main()\r\n{\r\n"
         "  int l_Id = int(gl_GlobalInvocationID.x);\r\n"
         "  int l_Line = l_Id % _Layout.y;\r\n"
         "  int l_Start = (l_Id / _Layout.y) * _Layout.z;\r\n"
         "  int l_Stop = min(l_Start + _Layout.z, _Layout.x);\r\n"
         "  for (int l_First = l_Start; l_First < min(l_Start + " + stride + ", l_Stop); l_First++) {\r\n"
         "  int l_End = (l_Stop - l_First + " + stride + " - 1) / " + stride + ";\r\n"
         "  int l_Base = l_First + " + first + ";\r\n";
    std::string window = "  vec4 ";
    for (std::size_t i = 0; i + 1 < count + GaussUnroll; ++i) window += (i > 0 ? ", w" : "w") + std::to_string(i);
    s += window + ";\r\n";
    for (std::size_t i = 0; i + 1 < count; ++i)
        s += "  w" + std::to_string(i) + " = texelAt(l_Base + " + stride + " * " + std::to_string(i) + ", l_Line);\r\n";
    // With the taps by fraction, s<f>: the taps of fraction f at the step's
    // position, from the window (which reaches one texel past them).
    const std::vector<TGaussFraction>& fractions = ATexels.Fractions;
    const auto sum = [](const std::vector<std::pair<std::int64_t, double>>& ATaps, std::size_t AAt) {
        std::string e;
        for (const auto& [offset, w] : ATaps)
            e += " + w" + std::to_string(static_cast<std::size_t>(offset) + AAt) + " * " + FloatText(w);
        return e;
    };
    for (std::size_t f = 0; f < fractions.size(); ++f)
        s += "  vec4 s" + std::to_string(f) + " = vec4(0.0)" + sum(fractions[f].Taps, 0) + ";\r\n";
    // GaussUnroll positions a step: the window moves once for all of them.
    const std::string unroll = std::to_string(GaussUnroll);
    s += "  for (int l_J = 0; l_J < l_End; l_J += " + unroll + ") {\r\n";
    for (std::size_t u = 0; u < GaussUnroll; ++u)
        s += "    w" + std::to_string(count - 1 + u) + " = texelAt(l_Base + " + stride + " * (l_J + " +
             std::to_string(count - 1 + u) + "), l_Line);\r\n";
    for (std::size_t u = 0; u < GaussUnroll; ++u) {
        const std::string position = "l_First + " + stride + " * (l_J + " + std::to_string(u) + ")";
        std::string value = "vec4(0.0)";
        if (fractions.empty()) {
            // Texels of the same weight (the kernel is symmetric about half a
            // tap: taps k and -1 - k weigh the same) are added before their
            // one product.
            std::vector<bool> done(count, false);
            for (std::size_t i = 0; i < count; ++i) {
                if (done[i] || ATexels.Weights[i] == 0.0) continue;
                std::string texels = "w" + std::to_string(i + u);
                bool several = false;
                for (std::size_t j = i + 1; j < count; ++j)
                    if (!done[j] && ATexels.Weights[j] == ATexels.Weights[i]) {
                        texels += " + w" + std::to_string(j + u);
                        done[j] = true;
                        several = true;
                    }
                value += " + " + (several ? "(" + texels + ")" : texels) + " * " + FloatText(ATexels.Weights[i]);
            }
        } else {
            // n<f>: the next position's sums, this position's second texels.
            s += "    {\r\n";
            for (std::size_t f = 0; f < fractions.size(); ++f)
                s += "    vec4 n" + std::to_string(f) + " = vec4(0.0)" + sum(fractions[f].Taps, u + 1) + ";\r\n";
            value += sum(ATexels.Whole, u);
            for (std::size_t f = 0; f < fractions.size(); ++f)
                value += " + s" + std::to_string(f) + " * " + FloatText(1.0 - fractions[f].F) + " + n" +
                         std::to_string(f) + " * " + FloatText(fractions[f].F);
        }
        s += "    if (l_J + " + std::to_string(u) + " < l_End) imageStore(_Output, " +
             (AVertical ? "ivec2(l_Line, " + position + ")" : "ivec2(" + position + ", l_Line)") + ", " + value +
             ");\r\n";
        if (!fractions.empty()) {
            for (std::size_t f = 0; f < fractions.size(); ++f)
                s += "    s" + std::to_string(f) + " = n" + std::to_string(f) + ";\r\n";
            s += "    }\r\n";
        }
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        s += "    w" + std::to_string(i) + " = w" + std::to_string(i + GaussUnroll) + ";\r\n";
    s += "  }\r\n  }\r\n}\r\n";
    return s;
}

// The fast kind where every pixel of the target lies on the texel centre of
// the input with the same index and the taps lie a whole number of texels
// (_Step) apart: each tap reads its texel unfiltered, which is what the
// filtered read at a texel centre gives (on Mesa's software rasteriser at
// about two thirds of the cost). The taps' coordinates are clamped to the
// input, as in the filtered stage: a tap past the edge reads halfway between
// the edge texel and the one past it, that is the edge texel itself for an
// input clamped to its edge (_Edge.x 0), halfway to _Border (the border
// colour as the input returns it) for one clamped to its border (_Edge.x
// 0.5).
std::string TexelStage(bool AVertical) {
    std::string s = "#version 430\r\n";
    s += PixelHead;
    s += "uniform sampler2D _Input;\r\nuniform float _Step;\r\nuniform vec4 _Edge;\r\nuniform vec4 _Border;\r\n";
    s += FastWeightsText;
    const char* axis = AVertical ? "y" : "x";
    s += "void main()\r\n"
         "{\r\n"
         "  ivec2 l_Size = textureSize(_Input, 0);\r\n"
         "  ivec2 l_Pixel = ivec2(TEX0.xy * vec2(l_Size));\r\n";
    s += std::string("  int l_Length = l_Size.") + axis + ";\r\n" + "  int l_Along = l_Pixel." + axis + ";\r\n";
    s += "  int l_Step = int(_Step);\r\n"
         "  vec4 l_Sum = vec4(0.0);\r\n";
    s += "  for (int l_K = -8; l_K <= 10; l_K++) {\r\n";
    s += "    int l_At = l_Along + l_K * l_Step;\r\n";
    s += AVertical ? "    ivec2 l_Texel = ivec2(l_Pixel.x, clamp(l_At, 0, l_Length - 1));\r\n"
                   : "    ivec2 l_Texel = ivec2(clamp(l_At, 0, l_Length - 1), l_Pixel.y);\r\n";
    s += "    float l_Past = l_At < 0 || l_At >= l_Length ? _Edge.x : 0.0;\r\n";
    s += "    l_Sum += mix(texelFetch(_Input, l_Texel, 0), _Border, l_Past) * c_Weights[l_K + 8];\r\n";
    s += "  }\r\n"
         "  o_FragColor = l_Sum;\r\n"
         "}\r\n";
    return s;
}

// The positions a chain of the fast kind's program writes per step.
constexpr int FastUnroll = 4;

// The fast kind of the texel stage as a compute program writing an image of
// the layout AImage. The positions of a segment of a line that lie a
// multiple of _Step apart share their taps, so an invocation walks them as a
// chain per residue, keeping the 19 texels the chain's next position reads in
// registers (one fetch per position), and sums them in the stage's order with
// the stage's edge handling (ABorder: past the input's ends halfway between
// the edge texel and the border colour _Values, otherwise the edge texel).
// Along x an invocation walks every residue of its segment, along y one.
// _Layout: the length along the axis, the lines across it, the step, the
// positions per segment. Invocations go line by line, then (along y residue
// by residue, then) segment by segment.
std::string FastTexelsProgram(bool AVertical, std::string_view AImage, bool ABorder, std::string_view AInputImage) {
    // Only the channels the target keeps are summed (each channel's sum is
    // its own).
    const int channels = AImage.starts_with("rgba") ? 4 : AImage.starts_with("rg") ? 2 : 1;
    const std::string type = channels == 4 ? "vec4" : channels == 2 ? "vec2" : "float";
    const std::string keep = channels == 4 ? "" : channels == 2 ? ".rg" : ".r";
    const std::string widen = channels == 4 ? "" : channels == 2 ? ", 0.0, 1.0" : ", 0.0, 0.0, 1.0";
    const auto n = [](int AValue) { return std::to_string(AValue); };
    std::string s = "#version 430\r\n";
    s += "layout(local_size_x = " + n(LineGroup) + ") in;\r\n";
    s += "uniform sampler2D _Input;\r\nuniform ivec4 _Layout;\r\nuniform vec4 _Values;\r\n";
    s += "layout(" + std::string(AImage) + ", binding = 0) writeonly uniform image2D _Output;\r\n";
    // The input read as an image where it has an image layout (the same
    // texels for less work on a software GL), else by texel fetches.
    if (!AInputImage.empty())
        s += "layout(" + std::string(AInputImage) + ", binding = 1) readonly uniform image2D _InputImage;\r\n";
    s += FastWeightsText;
    s += type + " texelAt(int p_At, int p_Line)\r\n{\r\n";
    const std::string texel =
        AVertical ? "ivec2(p_Line, clamp(p_At, 0, _Layout.x - 1))" : "ivec2(clamp(p_At, 0, _Layout.x - 1), p_Line)";
    s += "  " + type + " l_T = " +
         (AInputImage.empty() ? "texelFetch(_Input, " + texel + ", 0)" : "imageLoad(_InputImage, " + texel + ")") +
         keep + ";\r\n";
    s += ABorder ? "  return p_At < 0 || p_At >= _Layout.x ? mix(l_T, _Values" + keep + ", 0.5) : l_T;\r\n}\r\n"
                 : "  return l_T;\r\n}\r\n";
    s += "void main()\r\n{\r\n"
         "  int l_Id = int(gl_GlobalInvocationID.x);\r\n"
         "  int l_Step = _Layout.z;\r\n"
         "  int l_Line = l_Id % _Layout.y;\r\n"
         "  int l_Rest = l_Id / _Layout.y;\r\n";
    // Along x the residues of a segment interleave in its row, so one
    // invocation writes them all; along y each lies in rows of its own and
    // gets an invocation of its own.
    s += AVertical ? "  int l_Start = (l_Rest / l_Step) * _Layout.w;\r\n"
                     "  int l_Stop = min(l_Start + _Layout.w, _Layout.x);\r\n"
                     "  int l_Residue = l_Start + l_Rest % l_Step;\r\n"
                     "  for (int l_First = l_Residue; l_First < min(l_Residue + 1, l_Stop); l_First++) {\r\n"
                   : "  int l_Start = l_Rest * _Layout.w;\r\n"
                     "  int l_Stop = min(l_Start + _Layout.w, _Layout.x);\r\n"
                     "  for (int l_First = l_Start; l_First < min(l_Start + l_Step, l_Stop); l_First++) {\r\n";
    s += "  int l_End = (l_Stop - l_First + l_Step - 1) / l_Step;\r\n";
    // w<i>: the texel of the chain index l_J - 8 + i (chain index j lies at
    // l_First + j * l_Step).
    constexpr int Taps = 19;
    std::string window = "  " + type + " w0";
    for (int i = 1; i < Taps - 1 + FastUnroll; ++i) window += ", w" + n(i);
    s += window + ";\r\n";
    for (int i = 0; i < Taps - 1; ++i)
        s += "  w" + n(i) + " = texelAt(l_First + l_Step * " + n(i - 8) + ", l_Line);\r\n";
    s += "  for (int l_J = 0; l_J < l_End; l_J += " + n(FastUnroll) + ") {\r\n";
    for (int u = 0; u < FastUnroll; ++u)
        s += "    w" + n(Taps - 1 + u) + " = texelAt(l_First + l_Step * (l_J + " + n(Taps - 1 - 8 + u) +
             "), l_Line);\r\n";
    for (int u = 0; u < FastUnroll; ++u) {
        const std::string at = "l_First + l_Step * (l_J + " + n(u) + ")";
        s += "    if (l_J + " + n(u) + " < l_End) imageStore(_Output, " +
             (AVertical ? "ivec2(l_Line, " + at + ")" : "ivec2(" + at + ", l_Line)") + ", vec4(" + type + "(0.0)";
        for (int k = 0; k < Taps; ++k) s += " + w" + n(k + u) + " * c_Weights[" + n(k) + "]";
        s += widen + "));\r\n";
    }
    for (int i = 0; i < Taps - 1; ++i) s += "    w" + n(i) + " = w" + n(i + FastUnroll) + ";\r\n";
    s += "  }\r\n  }\r\n}\r\n";
    return s;
}

// The border colour a texture of these components returns, when the texel
// stage can stand in for its filtered reads; false when it cannot.
bool SampledBorder(TPixelFormatEx AComponents, const Fw::TAlphaColorF& ABorder, Fw::TVector3D& AColor) {
    switch (AComponents) {
        case TPixelFormatEx::RGBA8: case TPixelFormatEx::RGBA16F: case TPixelFormatEx::RGBA32F:
            AColor = {ABorder.R, ABorder.G, ABorder.B, ABorder.A};
            return true;
        case TPixelFormatEx::RG16F: case TPixelFormatEx::RG32F:
            AColor = {ABorder.R, ABorder.G, 0.0f, 1.0f};
            return true;
        default: return false;
    }
}

}  // namespace

// ===========================================================================
// TBlurMaterial

TBlurMaterial::TBlurMaterial(TTavolinRenderPassMaterialSource* ASource) : TTavolinRenderPassMaterial(ASource) {}

void TBlurMaterial::SetBlurAmount(float AValue) { FBlurAmount = std::clamp(AValue, 0.0f, 15.0f); }

void TBlurMaterial::SetInputTexture(Fw::TTexture* AValue) {
    if (AValue != FInputTexture) FInputTexture = AValue;
    DoChange();
}

Fw::TTexture* TBlurMaterial::GetInputTexture(Fw::TContext3D& AContext) {
    if (FIterationInput != nullptr) return FIterationInput;
    if (FSource != nullptr && FSource->InputPass() != nullptr) return FSource->InputPass()->GetOutputTexture();
    if (FInputTexture != nullptr) return FInputTexture;
    return GetPreviousRenderTexture(AContext);
}

void TBlurMaterial::DoInitialize() {
    const Fw::TContextShaderVariables sampled{Fw::TContextShaderVariable::Create("Input", Kind::Texture, 0, 0),
                                              Fw::TContextShaderVariable::Create("Width", Kind::Float, 1, 1)};
    FVertexShader = RegisterStage(StageName("CustomBlur", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                  PassShaderText::VertexStage(),
                                  {Fw::TContextShaderVariable::Create("ModelViewProjMatrix", Kind::Matrix, 0, 4)});
    FPixelShader = RegisterStage(StageName("CustomRadialBlurH", ".fps"), Fw::TContextShaderKind::PixelShader,
                                 RadialStage(),
                                 {Fw::TContextShaderVariable::Create("Input", Kind::Texture, 0, 0),
                                  Fw::TContextShaderVariable::Create("Radius", Kind::Float2, 1, 1),
                                  Fw::TContextShaderVariable::Create("Exposure", Kind::Float, 2, 1),
                                  Fw::TContextShaderVariable::Create("Taps", Kind::Vector, 3,
                                                                     static_cast<std::int32_t>(RadialTapsMax)),
                                  Fw::TContextShaderVariable::Create("TapCount", Kind::Float, 4, 1)});
    FFastBlurH = RegisterStage(StageName("CustomFastBlurH", ".fps"), Fw::TContextShaderKind::PixelShader,
                               FastStage(false), sampled);
    FFastBlurV = RegisterStage(StageName("CustomFastBlurV", ".fps"), Fw::TContextShaderKind::PixelShader,
                               FastStage(true), sampled);
    FGaussBlurH = RegisterStage(StageName("CustomGaussBlurH", ".fps"), Fw::TContextShaderKind::PixelShader,
                                GaussStage(false), sampled);
    FGaussBlurV = RegisterStage(StageName("CustomGaussBlurV", ".fps"), Fw::TContextShaderKind::PixelShader,
                                GaussStage(true), sampled);
    FDoneVertex = RegisterStage(StageName("CustomBlurDone", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                "#version 430\r\n"
                                "in vec3 a_Position;\r\n"
                                "in vec2 a_TexCoord0;\r\n"
                                "out vec4 TEX0;\r\n"
                                "out vec4 v_Position;\r\n"
                                "void main()\r\n"
                                "{\r\n"
                                "  gl_Position = vec4(2.0, 2.0, 2.0, 1.0);\r\n"
                                "  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);\r\n"
                                "  v_Position = vec4(a_Position, 1.0);\r\n"
                                "}\r\n",
                                {});
    FDoneStage = RegisterStage(StageName("CustomBlurDone", ".fps"), Fw::TContextShaderKind::PixelShader,
                               std::string("#version 430\r\n") + std::string(PixelHead) +
                                   "void main()\r\n{\r\n  discard;\r\n}\r\n",
                               {});
    const Fw::TContextShaderVariables texel{Fw::TContextShaderVariable::Create("Input", Kind::Texture, 0, 0),
                                            Fw::TContextShaderVariable::Create("Step", Kind::Float, 1, 1),
                                            Fw::TContextShaderVariable::Create("Edge", Kind::Vector, 2, 1),
                                            Fw::TContextShaderVariable::Create("Border", Kind::Vector, 3, 1)};
    FFastTexelH = RegisterStage(StageName("CustomFastBlurTexelH", ".fps"), Fw::TContextShaderKind::PixelShader,
                                TexelStage(false), texel);
    FFastTexelV = RegisterStage(StageName("CustomFastBlurTexelV", ".fps"), Fw::TContextShaderKind::PixelShader,
                                TexelStage(true), texel);
}

void TBlurMaterial::UpdateRadialTapsStage() {
    const std::string name = StageName("CustomRadialBlurTaps", ".fps");
    if (FRadialTaps.empty()) return;  // the stage of the last taps stays until others come
    // The programs linked with the stage's previous text go with it: its
    // compiled object is deleted and its name may come back for the new one.
    if (Fw::TContextShader* shader = Fw::TShaderManager::GetShader(name))
        if (shader->Handle() != 0) TTavolinContext::RemoveProgramsOfStage(shader->Handle());
    FRadialTapsStage = RegisterStage(name, Fw::TContextShaderKind::PixelShader, RadialStage(FRadialTaps),
                                     {Fw::TContextShaderVariable::Create("Input", Kind::Texture, 0, 0),
                                      Fw::TContextShaderVariable::Create("Radius", Kind::Float2, 1, 1),
                                      Fw::TContextShaderVariable::Create("Exposure", Kind::Float, 2, 1)});
}

bool TBlurMaterial::TexelReads(Fw::TContext3D& AContext, Fw::TTexture* AInput, bool AVertical, float AWidth,
                               Fw::TVector3D& AStep, Fw::TVector3D& AEdge, Fw::TVector3D& ABorder) const {
    auto* pass = FSource != nullptr ? dynamic_cast<TTavolinRenderPassBlur*>(FSource->OwnerPass()) : nullptr;
    auto* input = dynamic_cast<TTavolinTexture*>(AInput);
    if (FBlurType != TPassBlurType::FastBlur || pass == nullptr || !pass->RectCoversTarget() || input == nullptr || input->Width() != AContext.Width() ||
        input->Height() != AContext.Height() ||
        input->Width() <= 0 || input->Height() <= 0)
        return false;
    // The taps' spacing in texels: a whole number, the kernel no longer than
    // the input.
    const double along = AVertical ? input->Height() : input->Width();
    const double step = along / static_cast<double>(AWidth);
    const double whole = std::round(step);
    if (!(std::abs(step - whole) < 1e-4) || whole < 1.0) return false;
    if (whole * 10 >= along) return false;
    const TTavolinTextureWrap wrap = AVertical ? input->WrapT() : input->WrapS();
    Fw::TVector3D border{0.0f, 0.0f, 0.0f, 0.0f};
    switch (wrap) {
        case TTavolinTextureWrap::Clamp:
        case TTavolinTextureWrap::ClampToEdge: AEdge = {0.0f, 0.0f, 0.0f, 0.0f}; break;
        case TTavolinTextureWrap::ClampToBorder:
            if (!SampledBorder(input->Components(), input->BorderColor(), border)) return false;
            AEdge = {0.5f, 0.0f, 0.0f, 0.0f};
            break;
        default: return false;  // repeating: the filtered stages
    }
    AStep = {static_cast<float>(whole), 0.0f, 0.0f, 0.0f};
    ABorder = border;
    return true;
}

TBlurMaterial::~TBlurMaterial() = default;

TComputeProgram* TBlurMaterial::ComputeProgram(const std::string& AKey, const std::function<std::string()>& AText) {
    if (FComputeFailed) return nullptr;
    auto it = FPrograms.find(AKey);
    if (it == FPrograms.end()) {
        // A few at a time: the kind, the amount, the axes and the sizes
        // decide them.
        if (FPrograms.size() >= 8) FPrograms.clear();
        TBuiltProgram made{AText(), std::make_unique<TComputeProgram>()};
        if (!made.Program->Build(made.Text)) {
            FComputeFailed = true;  // no compute programs here: the stages from now on
            return nullptr;
        }
        it = FPrograms.emplace(AKey, std::move(made)).first;
    }
    if (!it->second.Program->Built() && !it->second.Program->Build(it->second.Text)) {
        FComputeFailed = true;
        return nullptr;
    }
    return it->second.Program.get();
}

TTavolinTexture* TBlurMaterial::ComputeTarget(Fw::TContext3D& AContext, TTavolinTexture* AInput) const {
    auto* pass = FSource != nullptr ? dynamic_cast<TTavolinRenderPassBlur*>(FSource->OwnerPass()) : nullptr;
    auto* target = pass != nullptr ? dynamic_cast<TTavolinTexture*>(pass->IterationTarget()) : nullptr;
    if (FComputeFailed || pass == nullptr || !pass->RectCoversTarget() || AInput == nullptr || target == nullptr ||
        target == AInput || target->Handle() == AInput->Handle() || AInput->Width() <= 0 || AInput->Height() <= 0 ||
        AInput->Width() != AContext.Width() || AInput->Height() != AContext.Height() ||
        target->Width() != AInput->Width() || target->Height() != AInput->Height() ||
        TComputeProgram::ImageLayout(target->Components()).empty())
        return nullptr;
    return target;
}

bool TBlurMaterial::RadialTexelRun(Fw::TContext3D& AContext, Fw::TTexture* AInput) {
    auto* input = dynamic_cast<TTavolinTexture*>(AInput);
    const float spread = SpreadAmount();
    TTavolinTexture* target = FBlurType == TPassBlurType::RadialBlur && spread > 0.0f && input != nullptr
                                  ? ComputeTarget(AContext, input)
                                  : nullptr;
    if (target == nullptr) return false;
    for (TTavolinTextureWrap wrap : {input->WrapS(), input->WrapT()})
        if (wrap != TTavolinTextureWrap::Clamp && wrap != TTavolinTextureWrap::ClampToEdge) return false;
    // The kernel and its program follow the amount and the target's layout.
    const std::string_view image = TComputeProgram::ImageLayout(target->Components());
    const TPixelFormatEx components = input->Components();
    const bool opaque = components == TPixelFormatEx::RGB8 || components == TPixelFormatEx::RGB16F ||
                        components == TPixelFormatEx::RGB32F;
    if (spread != FRadialTexelsAmount || image != FRadialTexelsImage || opaque != FRadialTexelsOpaque) {
        const TRadialTexels texels = RadialTexels(spread);
        FRadialTexelsText = texels.Weights.empty() ? std::string() : RadialTexelsProgram(texels, image, opaque);
        FRadialTexelsReach = texels.Reach;
        FRadialTexelsAmount = spread;
        FRadialTexelsImage = std::string(image);
        FRadialTexelsOpaque = opaque;
    }
    if (FRadialTexelsText.empty()) return false;
    const auto main = [this] { return FRadialTexelsText; };
    TComputeProgram* run = ComputeProgram(FRadialTexelsText, main);
    TComputeProgram* rows = run != nullptr ? ComputeProgram(opaque ? "radial rows rgb" : "radial rows rgba",
                                                            [opaque] { return RadialRowsProgram(opaque); })
                                           : nullptr;
    if (rows == nullptr) return false;
    // Only a few programs are kept: making the second may have let the first go.
    if (FPrograms.find(FRadialTexelsText) == FPrograms.end()) run = ComputeProgram(FRadialTexelsText, main);
    if (run == nullptr) return false;
    if (!FRadialRows) FRadialRows = std::make_unique<TComputeBuffer>();
    if (!FRadialRows->Reserve(static_cast<std::size_t>(input->Height()) * 2 * sizeof(std::int32_t))) return false;
    // Runs long enough that the columns summed before a run's first pixel
    // stay a small part of the work.
    const std::int64_t width = input->Width(), height = input->Height();
    const std::int64_t wanted = std::max<std::int64_t>(320, 20 * static_cast<std::int64_t>(FRadialTexelsReach));
    const std::int64_t runs = std::max<std::int64_t>(1, (width + wanted - 1) / wanted);
    const std::int64_t perRun = (width + runs - 1) / runs;
    const std::int64_t invocations = (height + 1) / 2 * runs;
    const std::int32_t layout[4] = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                    static_cast<std::int32_t>(perRun), static_cast<std::int32_t>(runs)};
    const float values[4] = {FExposure, 0.0f, 0.0f, 0.0f};
    rows->Run(input, nullptr, TPixelFormatEx::None, layout, values, static_cast<std::uint32_t>((height + 7) / 8),
              TPixelFormatEx::None, FRadialRows.get());
    run->Run(input, target, target->Components(), layout, values, static_cast<std::uint32_t>((invocations + 7) / 8),
             TPixelFormatEx::None, FRadialRows.get());
    return true;
}

bool TBlurMaterial::GaussTexelRun(Fw::TContext3D& AContext, Fw::TTexture* AInput, bool AVertical, float AWidth) {
    auto* input = dynamic_cast<TTavolinTexture*>(AInput);
    TTavolinTexture* target = FBlurType == TPassBlurType::GaussianBlur && input != nullptr && AWidth > 0.0f
                                  ? ComputeTarget(AContext, input)
                                  : nullptr;
    if (target == nullptr) return false;
    const std::string_view image = TComputeProgram::ImageLayout(target->Components());
    bool edge = true;
    Fw::TVector3D border{0.0f, 0.0f, 0.0f, 0.0f};
    switch (AVertical ? input->WrapT() : input->WrapS()) {
        case TTavolinTextureWrap::Clamp:
        case TTavolinTextureWrap::ClampToEdge: break;
        case TTavolinTextureWrap::ClampToBorder:
            if (!SampledBorder(input->Components(), input->BorderColor(), border)) return false;
            edge = false;
            break;
        default: return false;  // repeating: the stages
    }
    // The taps' spacing in texels as the stage computes it: offsets k / _Width
    // in texture coordinates of the input's length along the axis.
    const std::int32_t length = AVertical ? input->Height() : input->Width();
    const std::int32_t lines = AVertical ? input->Width() : input->Height();
    const TGaussTexels texels = GaussTexels(static_cast<double>(length) * static_cast<double>(1.0f / AWidth));
    if (texels.Weights.empty()) return false;
    const std::string_view inputImage = TComputeProgram::ImageLayout(input->Components());
    char step[40];
    std::snprintf(step, sizeof step, "%a", static_cast<double>(length) * static_cast<double>(1.0f / AWidth));
    TComputeProgram* run = ComputeProgram(
        std::string("gauss ") + step + (AVertical ? " v " : " h ") + std::string(image) + (edge ? " edge " : " border ") +
            std::string(inputImage),
        [&] { return GaussTexelsProgram(texels, AVertical, image, edge, inputImage); });
    if (run == nullptr) return false;
    // Whole lines where those give the GL's threads enough work; otherwise
    // segments, though not so short that filling each residue's window
    // outweighs its positions.
    const std::int64_t stride = texels.Stride;
    const std::int64_t window = static_cast<std::int64_t>(texels.Weights.size());
    const std::int64_t segments = std::clamp<std::int64_t>(
        (LineWork + lines - 1) / lines, 1, std::max<std::int64_t>(1, length / (stride * window * 4)));
    const std::int64_t perSegment = (length + segments - 1) / segments;
    const std::int64_t invocations = static_cast<std::int64_t>(lines) * segments;
    if (invocations > (std::int64_t{1} << 30)) return false;
    const std::int32_t layout[4] = {length, lines, static_cast<std::int32_t>(perSegment), 0};
    const float borderColor[4] = {border.X, border.Y, border.Z, border.W};
    run->Run(input, target, target->Components(), layout, borderColor,
             static_cast<std::uint32_t>((invocations + LineGroup - 1) / LineGroup),
             inputImage.empty() ? TPixelFormatEx::None : input->Components());
    return true;
}

bool TBlurMaterial::FastTexelRun(Fw::TContext3D& AContext, Fw::TTexture* AInput, bool AVertical,
                                 const Fw::TVector3D& AStep, const Fw::TVector3D& AEdge, const Fw::TVector3D& ABorder) {
    auto* input = dynamic_cast<TTavolinTexture*>(AInput);
    TTavolinTexture* target = FBlurType == TPassBlurType::FastBlur && input != nullptr ? ComputeTarget(AContext, input)
                                                                                       : nullptr;
    if (target == nullptr) return false;
    const std::string_view inputImage = TComputeProgram::ImageLayout(input->Components());
    const std::string_view image = TComputeProgram::ImageLayout(target->Components());
    const bool pastBorder = AEdge.X != 0.0f;
    TComputeProgram* run = ComputeProgram(
        std::string("fast") + (AVertical ? " v " : " h ") + std::string(image) + (pastBorder ? " border " : " edge ") +
            std::string(inputImage),
        [&] { return FastTexelsProgram(AVertical, image, pastBorder, inputImage); });
    if (run == nullptr) return false;
    const std::int64_t length = AVertical ? input->Height() : input->Width();
    const std::int64_t lines = AVertical ? input->Width() : input->Height();
    const std::int64_t step = static_cast<std::int64_t>(AStep.X);
    // Whole lines where those give the GL's threads enough work; otherwise
    // segments, though not so short that filling each chain's window (18
    // fetches) outweighs the chain.
    const std::int64_t segments = std::clamp<std::int64_t>((LineWork + lines - 1) / lines, 1,
                                                           std::max<std::int64_t>(1, length / (step * 18 * 4)));
    const std::int64_t perSegment = (length + segments - 1) / segments;
    const std::int64_t invocations = lines * segments * (AVertical ? step : 1);
    if (invocations > (std::int64_t{1} << 30)) return false;
    const std::int32_t layout[4] = {static_cast<std::int32_t>(length), static_cast<std::int32_t>(lines),
                                    static_cast<std::int32_t>(step), static_cast<std::int32_t>(perSegment)};
    const float border[4] = {ABorder.X, ABorder.Y, ABorder.Z, ABorder.W};
    run->Run(input, target, target->Components(), layout, border,
             static_cast<std::uint32_t>((invocations + LineGroup - 1) / LineGroup),
             inputImage.empty() ? TPixelFormatEx::None : input->Components());
    return true;
}

void TBlurMaterial::DoApply(Fw::TContext3D& AContext) {
    auto* source = dynamic_cast<TBlurMaterialSource*>(FSource);
    Fw::TContextShader* pixel = FPixelShader;
    Fw::TTexture* input = GetInputTexture(AContext);
    const float spread = SpreadAmount();
    if (input == nullptr && !IsDesigning()) throw Fw::Exception("blur pass - input texture empty");
    float width = 32.0f;
    Fw::TVector3D step{}, edge{}, border{};
    bool texel = false;
    if (FBlurType == TPassBlurType::RadialBlur) {
        if (RadialTexelRun(AContext, input)) {
            pixel = FDoneStage;  // the target is written; the draw adds nothing
        } else {
            // The gathered reads hold for samples a radius of 4 x amount
            // texels out, that is with an input and an amount above 0.
            const float amount = input != nullptr && spread > 0.0f ? spread : -1.0f;
            if (amount != FRadialTapsAmount) {
                FRadialTaps = amount >= 0.0f ? RadialTaps(amount) : std::vector<Fw::TVector3D>{};
                FRadialTapsAmount = amount;
                UpdateRadialTapsStage();
            }
            if (!FRadialTaps.empty() && FRadialTapsStage != nullptr) pixel = FRadialTapsStage;
        }
    } else {
        bool vertical = FBlurMode == TPassBlurMode::Vertical;
        auto* pass = source != nullptr ? dynamic_cast<TTavolinRenderPassBlur*>(source->OwnerPass()) : nullptr;
        if (pass != nullptr && pass->PingPongMode()) vertical = (source->Iteration() % 2) != 0;
        if (input != nullptr && spread > 0.0f)
            width = static_cast<float>(FBlurMode == TPassBlurMode::Vertical ? input->Height() : input->Width()) /
                    spread;
        texel = TexelReads(AContext, input, vertical, width, step, edge, border);
        if (FBlurType == TPassBlurType::FastBlur) {
            if (texel && FastTexelRun(AContext, input, vertical, step, edge, border))
                pixel = FDoneStage;  // the target is written; the draw adds nothing
            else
                pixel = texel ? (vertical ? FFastTexelV : FFastTexelH) : (vertical ? FFastBlurV : FFastBlurH);
        }
        else if (GaussTexelRun(AContext, input, vertical, width))
            pixel = FDoneStage;  // the target is written; the draw adds nothing
        else
            pixel = vertical ? FGaussBlurV : FGaussBlurH;
    }
    if (auto* pass = FSource != nullptr ? dynamic_cast<TTavolinRenderPassBlur*>(FSource->OwnerPass()) : nullptr)
        pass->SettleTargetClear(pixel == FDoneStage);
    AContext.SetShaders(pixel == FDoneStage ? FDoneVertex : FVertexShader, pixel);
    if (EngineContext(AContext) != nullptr && FSource != nullptr && FSource->OwnerPass() != nullptr)
        AContext.SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix());
    if (input != nullptr) AContext.SetShaderVariable("Input", input);
    const Fw::TVector3D exposure{FExposure, 0.0f, 0.0f, 0.0f};
    AContext.SetShaderVariable("Exposure", std::span<const Fw::TVector3D>(&exposure, 1));
    if (FBlurType != TPassBlurType::RadialBlur) {
        if (texel) {
            AContext.SetShaderVariable("Step", std::span<const Fw::TVector3D>(&step, 1));
            AContext.SetShaderVariable("Edge", std::span<const Fw::TVector3D>(&edge, 1));
            AContext.SetShaderVariable("Border", std::span<const Fw::TVector3D>(&border, 1));
        } else {
            const Fw::TVector3D value{width, 0.0f, 0.0f, 0.0f};
            AContext.SetShaderVariable("Width", std::span<const Fw::TVector3D>(&value, 1));
        }
    } else {
        const float w = static_cast<float>(input != nullptr && spread > 0.0f ? input->Width() : AContext.Width());
        const float h =
            static_cast<float>(input != nullptr && spread > 0.0f ? input->Height() : AContext.Height());
        const Fw::TVector3D radius{w > 0 ? 4.0f * spread / w : 0.0f, h > 0 ? 4.0f * spread / h : 0.0f, 0.0f,
                                   0.0f};
        AContext.SetShaderVariable("Radius", std::span<const Fw::TVector3D>(&radius, 1));
        if (pixel == FRadialTapsStage) return;
        const Fw::TVector3D count{static_cast<float>(FRadialTaps.size()), 0.0f, 0.0f, 0.0f};
        AContext.SetShaderVariable("TapCount", std::span<const Fw::TVector3D>(&count, 1));
        if (!FRadialTaps.empty()) AContext.SetShaderVariable("Taps", std::span<const Fw::TVector3D>(FRadialTaps));
    }
}

// ===========================================================================
// TBlurMaterialSource

TBlurMaterialSource::TBlurMaterialSource(TTavolinRenderPassController* AOwnerPass)
    : TTavolinRenderPassMaterialSource(AOwnerPass) {
    FContextResetOvrId = Fw::TMessageManager::DefaultManager().SubscribeToMessage<Fw::TContextResetMessage>(
        [this](Fw::TObject*, const Fw::TMessageBase&) { InputPassChanged(); });
}

TBlurMaterialSource::~TBlurMaterialSource() {
    if (FContextResetOvrId >= 0)
        Fw::TMessageManager::DefaultManager().Unsubscribe<Fw::TContextResetMessage>(FContextResetOvrId);
}

Fw::TMaterial* TBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TBlurMaterial(this);
}

void TBlurMaterialSource::InputPassChanged() {
    // The input pass's output is read at every draw; nothing is cached.
    if (FInputPass != nullptr && FMaterial != nullptr) BlurMaterial()->SetInputTexture(nullptr);
}

// ===========================================================================
// TTavolinRenderPassBlur

TTavolinRenderPassBlur::TTavolinRenderPassBlur(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassController(AOwner, std::move(AId)) {
    FIterations = 1;
    FPingPongMode = true;
}

void TTavolinRenderPassBlur::BeforeDestruction() {
    TTavolinRenderPassController::BeforeDestruction();
    TTavolinRenderPassMaterialSource* shader = FShader;
    FShader = nullptr;
    Fw::Free(shader);
}

void TTavolinRenderPassBlur::SetDefaults() {
    TTavolinRenderPassController::SetDefaults();
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = TRendererFlags::FromBits(15);
    FBlendings = TBlendSettings{};
    FBlendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne,
                                          TBlendFactor::bfOne, TBlendFactor::bfOne);
    if (FShader == nullptr) FShader = CreateMaterialSource();
    FIterations = 1;
    FPingPongMode = true;
}

void TTavolinRenderPassBlur::CreatePassRenderer() {
    FRendererFlags = TRendererFlags::FromBits(15);
    TTavolinRenderPassController::CreatePassRenderer();
}

TTavolinRenderPassMaterialSource* TTavolinRenderPassBlur::CreateMaterialSource() {
    auto* source = new TBlurMaterialSource(this);
    source->AfterConstruction();
    return source;
}

TBlurMaterial* TTavolinRenderPassBlur::Material() const {
    return FShader != nullptr ? dynamic_cast<TBlurMaterial*>(FShader->Material()) : nullptr;
}

TPassBlurType TTavolinRenderPassBlur::BlurType() const { return Material()->BlurType(); }

void TTavolinRenderPassBlur::SetBlurType(TPassBlurType AValue) {
    Material()->SetBlurType(AValue);
    FIterations = AValue == TPassBlurType::RadialBlur ? 1 : 2;
}

TPassBlurMode TTavolinRenderPassBlur::BlurMode() const { return Material()->BlurMode(); }
void TTavolinRenderPassBlur::SetBlurMode(TPassBlurMode AValue) { Material()->SetBlurMode(AValue); }
float TTavolinRenderPassBlur::BlurAmount() const { return Material()->BlurAmount(); }
void TTavolinRenderPassBlur::SetBlurAmount(float AValue) { Material()->SetBlurAmount(AValue); }
float TTavolinRenderPassBlur::Exposure() const { return Material()->Exposure(); }
void TTavolinRenderPassBlur::SetExposure(float AValue) { Material()->SetExposure(AValue); }

void TTavolinRenderPassBlur::SetIterations(std::int32_t AValue) {
    if (Material() != nullptr && Material()->BlurType() == TPassBlurType::RadialBlur) {
        FIterations = 1;
        return;
    }
    TTavolinRenderPassController::SetIterations(AValue);
}

Fw::TTexture* TTavolinRenderPassBlur::GetFinalOutputTexture() {
    // The last iteration always writes the composite texture.
    if (FPingPongMode && FRenderer != nullptr && FRenderer->CompositeTexture() != nullptr)
        return FRenderer->CompositeTexture()->Texture();
    return GetOutputTexture();
}

void TTavolinRenderPassBlur::RenderToContext(Fw::TContext3D* AContext, Fw::TTexture* ADest, const Fw::TRectF& ARect,
                                             const Fw::TPointF& APoint) {
    // The rectangle covers the pass's own target, whatever the size of the
    // context that runs the pass: a blur of a size of its own (larger or
    // smaller than the viewport) blurs the whole input into the whole
    // target, not the viewport's share of either.
    const TTavolinContext* rc = RendererContext();
    const Fw::TRectF rect = rc != nullptr ? Fw::TRectF{0.0f, 0.0f, static_cast<float>(rc->Width()),
                                                       static_cast<float>(rc->Height())}
                                          : ARect;
    FRectCoversTarget = rc != nullptr;
    TTavolinRenderPassController::RenderToContext(AContext, ADest, rect, APoint);
}

void TTavolinRenderPassBlur::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassController::BeginSetup(ACount, APass);
    FClearPending = false;
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    rc->SetMemoryBarrierBits(TMemoryBarrierFlags::FromBits((1u << 13) - 1));
    BeginFullTargetSetup(false);
    auto* source = dynamic_cast<TBlurMaterialSource*>(FShader);
    if (source != nullptr) source->SetIteration(ACount);
    const std::int32_t count = std::max(1, FIterations);
    Fw::TTexture* previous = FTargets.Begin(FRenderer, ACount, count);
    TBlurMaterial* material = Material();
    if (material == nullptr) return;
    if (FPingPongMode && (ACount % 2) != 0) {
        material->SetIterationInput(previous);
        return;
    }
    material->SetIterationInput(nullptr);
    FClearPending = true;
}

void TTavolinRenderPassBlur::SettleTargetClear(bool AWhole) {
    if (!FClearPending) return;
    FClearPending = false;
    TTavolinContext* rc = RendererContext();
    TFrameBufferObject* fbo = rc != nullptr ? rc->DefaultFrameBuffer() : nullptr;
    if (fbo == nullptr) return;
    if (AWhole)
        fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
    else
        fbo->Clear(TRenderTarget::Color_0, Fw::TAlphaColorF{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0, true);
}

void TTavolinRenderPassBlur::EndSetup(std::int32_t ACount, TRenderPass* APass) {
    // An iteration that drew nothing still leaves its target cleared.
    SettleTargetClear(false);
    if (TTavolinContext* rc = RendererContext())
        rc->SetContextStates(
            {Fw::TContextState::csZTestOff, Fw::TContextState::csZWriteOff, Fw::TContextState::csFrontFace});
    if (TBlurMaterial* material = Material()) material->SetIterationInput(nullptr);
    TTavolinRenderPassController::EndSetup(ACount, APass);
}

namespace CustomBlurModule {
void Initialize() {}
void Finalize() {}
}  // namespace CustomBlurModule

}  // namespace Tavolin
