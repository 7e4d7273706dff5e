// The fixed GLSL texts of the sky-box material: two vertex stages and the
// cube-map, procedural and blank pixel stages, composed from shared pieces.

#include <string>

#include "lib/scene/Tavolin.SkyBox.h"

namespace Tavolin {

namespace {

// GLSL allows nothing but white space and comments before the version directive, so each text
// starts with this piece. The line break ends the directive.
const char* const Version = "#version 430\n\n";

// Under std140 the member order fixes the byte offsets, so the data filled in by the program must
// follow the same layout. The four matrices take bytes 0 to 255, and _NumMolecules sits at 412, in
// the last four bytes of the _Primaries slot. A vec4 starts on a multiple of 16, which leaves
// gaps: _MieV and _MieZenithLength end at 376, but _MieKCoefficient starts at 384. The whole block
// takes 576 bytes. Both stages take this one piece because a block of the same name must match
// across a linked program.
const char* const Block = R"(layout (binding=0, std140) uniform SkyBoxShaderData {
  mat4 _ModelViewProjMatrix;
  mat4 _ModelMatrix;
  mat4 _ViewMatrix;
  mat4 _ProjMatrix;
  vec4 _TimeInfo;
  vec4 _EyePos;
  vec4 _Diffuse;
  vec4 _Emissive;
  vec4 _Resolution;
  vec2 _CrescentOfs;
  float _CrescentMoon;
  float _MoonSurface;
  float _DepolarizationFactor;
  float _Luminance;
  float _MieCoefficient;
  float _MieDirectionalG;
  float _MieV;
  float _MieZenithLength;
  vec4 _MieKCoefficient;
  vec3 _Primaries;
  float _NumMolecules;
  float _Rayleigh;
  float _RayleighZenithLength;
  float _RefractiveIndex;
  float _SunAngularDiameterDegrees;
  float _SunIntensityFactor;
  float _SunIntensityFalloffSteepness;
  float _TonemapWeighting;
  float _Turbidity;
  float _Inclination;
  float _Azimuth;
  float _StarDensity;
  float _StarProbe;
  float _StarSize;
  float _StarSpark;
  float _StarBrightness;
  vec4 _StarColor;
  vec4 _CloudColor;
  int _CloudIterations;
  float _CloudFrequency;
  float _CloudAmplitude;
  int _FogMode;
  float _FogDensity;
  float _FogStart;
  float _FogEnd;
  vec4 _FogColor;
  vec4 _Settings;
};

struct TCloudParams {
  int Iterations;
  float Frequency;
  float Amplitude;
  vec4 Color;
};

struct TStarsParams {
  float Density;
  float Probe;
  float Size;
  float Spark;
  float Brightness;
  vec4 Color;
};

)";

const char* const VertexInputs = R"(in vec3 a_Position;
in vec3 a_Normal;
)";

// These names and types must match PixelInputs, or the two stages will not link. v_EyeVertPos
// carries the position after the model matrix only; the pixel stage subtracts _EyePos itself where
// it needs the view direction.
const char* const VertexOutputs = R"(out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;

)";

// Bits of _FogMode: a mode counts only together with the enabled bit, so 3 is linear, 5
// exponential and 9 squared exponential, while 2 alone gives no fog. computeFog tests linear
// first, then exponential, and takes the squared form for whatever is left, so 1 alone also
// selects that. Its result is the share of the surface colour that remains: linear fog from 10 to
// 50 gives (50 - 20) / 40 = 0.75 at distance 20.
const char* const FogDefines = R"(#define GLI_FOG_ENABLED 1
#define GLI_FOG_MODE_LINEAR 2
#define GLI_FOG_MODE_EXP 4
#define GLI_FOG_MODE_EXP2 8

)";

const char* const TextureFunctions = R"(vec4 tex2D(sampler2D p_Sampler, vec2 p_Coord){
  return texture(p_Sampler, p_Coord);
}

vec4 tex2DProj(sampler2D p_Sampler, vec4 p_Coord){
  return textureProj(p_Sampler, p_Coord);
}

vec4 tex3D(sampler3D p_Sampler, vec3 p_Coord){
  return texture(p_Sampler, p_Coord);
}

vec4 texCube(samplerCube p_Sampler, vec3 p_Coord){
  return texture(p_Sampler, p_Coord);
}

)";

// Linear fog whose end equals its start leaves nearer fragments clear and
// fogs the rest.
const char* const ComputeFog = R"(float computeFog(int p_Mode, float p_Start, float p_End, float p_Density, vec3 p_Position, vec3 p_EyePos){
  if((p_Mode & GLI_FOG_ENABLED) == 0){
    return 1.0;
  }
  float l_Dist = distance(p_Position, p_EyePos);
  float l_Fog;
  if((p_Mode & GLI_FOG_MODE_LINEAR) != 0){
    float l_Range = p_End - p_Start;
    if(l_Range == 0.0){
      l_Fog = (l_Dist < p_Start) ? 1.0 : 0.0;
    } else {
      l_Fog = (p_End - l_Dist) / l_Range;
    }
  } else if((p_Mode & GLI_FOG_MODE_EXP) != 0){
    l_Fog = exp(-l_Dist * p_Density);
  } else {
    l_Fog = exp(-(l_Dist * p_Density) * (l_Dist * p_Density));
  }
  return clamp(l_Fog, 0.0, 1.0);
}

)";

const char* const PixelInputs = R"(in vec3 v_TexCoord0;
in vec4 v_Position;
in vec4 v_EyeVertPos;
in vec3 v_Normal;

)";

// The locations must agree with the order of the bound colour attachments. writeOutputs assigns
// all five, since an output left unwritten is undefined. Fog changes the albedo only; o_Position
// holds the model-transformed position, with the clip-space z before the perspective divide in w.
const char* const PixelOutputs = R"(layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out float o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec3 o_Normals;
layout(location = 4) out vec3 o_Emissive;

)";

// The albedo mixed towards the fog colour, the geometry outputs and the
// emissive factor applied.
const char* const WriteOutputs = R"(void writeOutputs(vec4 p_Color, vec3 p_Emissive){
  float l_Fog = computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz);
  o_Albedo = mix(p_Color, _FogColor, 1.0 - l_Fog);
  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal;
  o_Emissive = p_Emissive * _Emissive.rgb * _Emissive.a;
}

)";

// GLSL needs a function declared before its call, so the helpers precede ProceduralSky. UP is
// negative y, hence a sun with negative y is above the horizon. With the eye at the origin and
// _Azimuth 0.25, an _Inclination of 0 puts the sun straight overhead and 0.5 puts it on the
// horizon. The view's cosine to UP is held at 0 or more, so the zenith angle stops at 90 degrees
// and the base of the power in l_Den stays positive, at least 3.885. A positive _CrescentMoon cuts
// the shadow disc out of the moon; a negative one keeps only the overlap.
const char* const ProceduralFunctions = R"(const float SB_PI = 3.141592653589793;
const vec3 UP = vec3(0.0, -1.0, 0.0);
const float SunCoeff = 450000.0;
const float SunDistance = 400000.0;
const float TM_A = 0.15;
const float TM_B = 0.50;
const float TM_C = 0.10;
const float TM_D = 0.20;
const float TM_E = 0.02;
const float TM_F = 0.30;

float hash(vec3 p){
  return fract(sin(15.32758341 * p.x + 39.786792357 * p.y + 59.4583127 * p.z + 7.5312) * 43758.236237153) - 0.5;
}

vec3 hash3(vec3 p){
  return fract(sin(vec3(dot(p, vec3(1.0, 57.0, 113.0)), dot(p, vec3(57.0, 113.0, 1.0)),
                        dot(p, vec3(113.0, 1.0, 57.0)))) * 43758.5453);
}

// Voronoi stars: the squared distance to the nearest jittered feature point
// of the 27 cells around p, scaled by the density.
float voronoi(vec3 p, float p_Density, float p_Probe, float p_Sparkle){
  vec3 l_Cell = floor(p);
  vec3 l_Frac = fract(p);
  float l_Dist = 1.0e10;
  for(int k = -1; k <= 1; k++){
    for(int j = -1; j <= 1; j++){
      for(int i = -1; i <= 1; i++){
        vec3 l_Offset = vec3(float(i), float(j), float(k));
        vec3 l_Feature = l_Offset + hash3(l_Cell + l_Offset);
        vec3 l_R = l_Feature - l_Frac;
        l_Dist = min(l_Dist, dot(l_R, l_R));
      }
    }
  }
  l_Dist = max(l_Dist * p_Density, 1.0e-12);
  return pow(1.0 / sqrt(l_Dist), p_Sparkle * p_Probe);
}

float grad(vec3 p_Corner, vec3 p){
  int h = int(10000.0 * hash(p_Corner)) & 15;
  float u = h < 8 ? p.x : p.y;
  float v = h < 4 ? p.y : ((h == 12 || h == 14) ? p.x : p.z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

vec3 fade(vec3 t){
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

float perlin(vec3 p){
  vec3 l_Cell = floor(p);
  vec3 f = p - l_Cell;
  vec3 u = fade(f);
  float n000 = grad(l_Cell + vec3(0.0, 0.0, 0.0), f - vec3(0.0, 0.0, 0.0));
  float n100 = grad(l_Cell + vec3(1.0, 0.0, 0.0), f - vec3(1.0, 0.0, 0.0));
  float n010 = grad(l_Cell + vec3(0.0, 1.0, 0.0), f - vec3(0.0, 1.0, 0.0));
  float n110 = grad(l_Cell + vec3(1.0, 1.0, 0.0), f - vec3(1.0, 1.0, 0.0));
  float n001 = grad(l_Cell + vec3(0.0, 0.0, 1.0), f - vec3(0.0, 0.0, 1.0));
  float n101 = grad(l_Cell + vec3(1.0, 0.0, 1.0), f - vec3(1.0, 0.0, 1.0));
  float n011 = grad(l_Cell + vec3(0.0, 1.0, 1.0), f - vec3(0.0, 1.0, 1.0));
  float n111 = grad(l_Cell + vec3(1.0, 1.0, 1.0), f - vec3(1.0, 1.0, 1.0));
  float x00 = mix(n000, n100, u.x);
  float x10 = mix(n010, n110, u.x);
  float x01 = mix(n001, n101, u.x);
  float x11 = mix(n011, n111, u.x);
  float y0 = mix(x00, x10, u.y);
  float y1 = mix(x01, x11, u.y);
  return mix(y0, y1, u.z);
}

float clouds(vec3 p, TCloudParams p_Params){
  float l_Sum = 0.0;
  float l_Frequency = p_Params.Frequency;
  float l_Amplitude = p_Params.Amplitude;
  int l_Octaves = min(p_Params.Iterations, 16);
  for(int i = 0; i < l_Octaves; i++){
    l_Sum += perlin(p * l_Frequency) * l_Amplitude;
    l_Amplitude *= 0.5;
    l_Frequency *= 2.0;
  }
  return l_Sum;
}

vec3 totalRayleigh(vec3 p_Lambda, float p_N, float p_Pn, float p_Molecules){
  return (8.0 * pow(SB_PI, 3.0) * pow(p_N * p_N - 1.0, 2.0) * (6.0 + 3.0 * p_Pn)) /
         (3.0 * p_Molecules * pow(p_Lambda, vec3(4.0)) * (6.0 - 7.0 * p_Pn));
}

vec3 totalMie(vec3 p_Lambda, vec3 p_K, float p_T, float p_V){
  float c = 0.2 * p_T * 10e-18;
  return 0.434 * c * SB_PI * pow((2.0 * SB_PI) / p_Lambda, vec3(p_V - 2.0)) * p_K;
}

float rayleighPhase(float p_CosTheta){
  return (3.0 / (16.0 * SB_PI)) * (1.0 + p_CosTheta * p_CosTheta);
}

float hgPhase(float p_CosTheta, float p_G){
  return (1.0 / (4.0 * SB_PI)) * ((1.0 - p_G * p_G) / pow(1.0 - 2.0 * p_G * p_CosTheta + p_G * p_G, 1.5));
}

float sunIntensity(float p_ZenithAngleCos){
  return _SunIntensityFactor *
         max(0.0, 1.0 - exp(-((SB_PI / 1.95 - acos(p_ZenithAngleCos)) / _SunIntensityFalloffSteepness)));
}

vec3 Uncharted2Tonemap(vec3 x){
  return ((x * (TM_A * x + TM_C * TM_B) + TM_D * TM_E) / (x * (TM_A * x + TM_B) + TM_D * TM_F)) - TM_E / TM_F;
}

vec3 stars(vec3 p, TStarsParams p_Params){
  if(p_Params.Density < 1.0 || p_Params.Size < 0.0001){
    return vec3(0.0);
  }
  float l_Density = 1000.0 - p_Params.Density;
  float l_Scale = 1.0 / (p_Params.Size * 0.1);
  float l_Sparkle = max(0.1, sin((_TimeInfo.x * p_Params.Spark + hash(p)) * 4.0));
  float l_Intensity = voronoi(p * l_Scale, l_Density, p_Params.Probe, l_Sparkle);
  return p_Params.Color.rgb * l_Intensity * p_Params.Brightness;
}

vec3 ProceduralSky(out vec3 p_Emissive){
  vec3 l_View = normalize(v_EyeVertPos.xyz - _EyePos.xyz);
  float l_Theta = SB_PI * (_Inclination - _EyePos.y / _Resolution.y - 0.5);
  float l_Phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x / _Resolution.x - 0.5);
  vec3 l_Sun = vec3(SunDistance * cos(l_Phi), -SunDistance * sin(l_Phi) * sin(l_Theta),
                    -SunDistance * sin(l_Phi) * cos(l_Theta));
  vec3 l_SunDir = normalize(l_Sun);

  float l_SunFade = 1.0 - clamp(1.0 - exp(l_Sun.y / SunCoeff), 0.0, 1.0);
  float l_RayleighCoefficient = _Rayleigh - (1.0 * (1.0 - l_SunFade));
  vec3 l_BetaR = totalRayleigh(_Primaries, _RefractiveIndex, _DepolarizationFactor, _NumMolecules) *
                 l_RayleighCoefficient;
  vec3 l_BetaM = totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity, _MieV) * _MieCoefficient;

  float l_Zenith = acos(max(0.0, dot(UP, l_View)));
  float l_Den = cos(l_Zenith) + 0.15 * pow(93.885 - ((l_Zenith * 180.0) / SB_PI), -1.253);
  float l_SR = _RayleighZenithLength / l_Den;
  float l_SM = _MieZenithLength / l_Den;
  vec3 l_Fex = exp(-(l_BetaR * l_SR + l_BetaM * l_SM));

  float l_CosTheta = dot(l_View, l_SunDir);
  vec3 l_BetaRTheta = l_BetaR * rayleighPhase(l_CosTheta * 0.5 + 0.5);
  vec3 l_BetaMTheta = l_BetaM * hgPhase(l_CosTheta, _MieDirectionalG);
  float l_E = sunIntensity(dot(l_SunDir, UP));

  vec3 l_Ratio = (l_BetaRTheta + l_BetaMTheta) / (l_BetaR + l_BetaM);
  vec3 l_Lin = pow(l_E * l_Ratio * (1.0 - l_Fex), vec3(1.5));
  l_Lin *= mix(vec3(1.0), pow(l_E * l_Ratio * l_Fex, vec3(0.5)),
               clamp(pow(1.0 - dot(UP, l_SunDir), 5.0), 0.0, 1.0));

  float l_CosSun = cos(_SunAngularDiameterDegrees);
  float l_Disk = smoothstep(l_CosSun, l_CosSun + 0.00002, l_CosTheta);
  if(abs(_CrescentMoon) > 0.0001){
    float l_Moon = l_Disk;
    if(_MoonSurface > 0.0){
      float n = perlin(v_EyeVertPos.xyz);
      l_Moon *= 1.0 - clamp(smoothstep(n, n + 1.0, _MoonSurface), 0.0, 1.0);
    }
    vec3 l_ShadowDir = normalize(l_Sun + (SunDistance / 10.0) * vec3(_CrescentOfs, 0.0));
    float l_CosShadow = cos(_SunAngularDiameterDegrees * 0.98);
    float l_Shadow = smoothstep(l_CosShadow, l_CosShadow + 0.00002, dot(l_View, l_ShadowDir));
    if(_CrescentMoon > 0.0){
      l_Moon *= 1.0 - l_Shadow;
    } else {
      l_Moon *= l_Shadow;
    }
    l_Disk = l_Moon + l_Disk * _CrescentMoon * 0.005;
  }

  vec3 l_Color = (l_Lin + 0.1 * l_Fex + l_E * 19000.0 * l_Fex * l_Disk) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;

  p_Emissive = vec3(0.0);
  if(_Settings.x > 0.1){
    TStarsParams l_Stars = TStarsParams(_StarDensity, _StarProbe, _StarSize, _StarSpark, _StarBrightness, _StarColor);
    vec3 l_StarColor = stars(v_EyeVertPos.xyz, l_Stars);
    l_Color += l_StarColor;
    p_Emissive = l_StarColor;
  }
  if(_Settings.y > 0.1 && _CloudIterations > 0 && _CloudColor.a > 0.0001){
    TCloudParams l_Clouds = TCloudParams(_CloudIterations, _CloudFrequency, _CloudAmplitude, _CloudColor);
    l_Color += _CloudColor.rgb * clouds(v_EyeVertPos.xyz, l_Clouds) * (1.0 - l_SunFade) * _CloudColor.a;
  }

  vec3 l_Mapped = Uncharted2Tonemap(log2(2.0 / pow(_Luminance, 4.0)) * l_Color);
  vec3 l_White = Uncharted2Tonemap(vec3(_TonemapWeighting));
  l_Color = l_Mapped / l_White;
  return pow(max(l_Color, vec3(0.0)), vec3(1.0 / (1.2 + (1.2 * l_SunFade))));
}

)";

// The common start of the pixel texts. The fog defines have to come before ComputeFog, and the
// block before WriteOutputs, which reads the fog and emissive members.
std::string PixelHead() {
    std::string s = Version;
    s += FogDefines;
    s += TextureFunctions;
    s += Block;
    return s;
}

}  // namespace

std::string TTavolinSkyBoxMaterial::CubeMapVertexText() {
    std::string s = Version;
    s += VertexInputs;
    s += VertexOutputs;
    s += Block;
    // The untransformed position serves as the lookup direction, so the picture turns with the
    // box. A cube lookup ignores length: (0.5, 0.5, -0.5) and (1, 1, -1) hit the same texel, and
    // no normalising is needed.
    s += R"(void main(){
  vec4 l_Position = vec4(a_Position, 1.0);
  v_TexCoord0 = a_Position;
  v_Position = _ModelViewProjMatrix * l_Position;
  v_EyeVertPos = _ModelMatrix * l_Position;
  v_Normal = (_ModelMatrix * vec4(a_Normal, 1.0)).xyz;
  gl_Position = v_Position;
}
)";
    return s;
}

std::string TTavolinSkyBoxMaterial::ProceduralVertexText() {
    std::string s = Version;
    // This stage declares its own inputs because it also takes a texture coordinate, which
    // VertexInputs lacks.
    s += "in vec3 a_Position;\nin vec2 a_TexCoord0;\nin vec3 a_Normal;\n";
    s += VertexOutputs;
    s += Block;
    // The two-component coordinate is padded with 1.0 to fit the vec3 output shared with the
    // cube-map stage. The sky functions do not read it; they work from v_EyeVertPos.
    s += R"(void main(){
  vec4 l_Position = vec4(a_Position, 1.0);
  v_TexCoord0 = vec3(a_TexCoord0, 1.0);
  v_Position = _ModelViewProjMatrix * l_Position;
  v_EyeVertPos = _ModelMatrix * l_Position;
  v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 1.0)).xyz);
  gl_Position = v_Position;
}
)";
    return s;
}

std::string TTavolinSkyBoxMaterial::CubeMapPixelText() {
    std::string s = PixelHead();
    // A sampler cannot be a member of a uniform block, so the cube map is a uniform of its own and
    // has to be bound separately.
    s += "uniform samplerCube _CubeMap;\n\n";
    s += ComputeFog;
    s += PixelInputs;
    s += PixelOutputs;
    // Follows the three pieces it depends on: computeFog, the inputs and the outputs.
    s += WriteOutputs;
    // The tinted texel is passed both as albedo and as emissive colour, so the picture glows as
    // far as _Emissive lets it, and fog does not dim that part.
    s += R"(void main(){
  vec4 l_Color = texCube(_CubeMap, v_TexCoord0) * _Diffuse;
  writeOutputs(l_Color, l_Color.rgb);
}
)";
    return s;
}

// The sun's height steers the sky through l_SunFade, which is 1 with the sun at or below the
// horizon and about 0.41 with it overhead. Clouds are scaled by 1 - l_SunFade, so they reach about
// 0.59 of their strength at noon and vanish at sunset. The closing gamma exponent moves the same
// way, from about 1 / 1.69 overhead to 1 / 2.4 at the horizon.
std::string TTavolinSkyBoxMaterial::ProceduralPixelText() {
    std::string s = PixelHead();
    s += ComputeFog;
    s += PixelInputs;
    s += PixelOutputs;
    s += WriteOutputs;
    // Each cloud octave halves the amplitude and doubles the frequency: frequency 2, amplitude 1
    // and three iterations sum noise at 2, 4 and 8 weighted 1, 0.5 and 0.25. The cap of 16 octaves
    // bounds the cost per pixel. For stars, a higher _StarDensity shrinks the scaled distance and
    // so brightens them; the floor of 1.0e-12 keeps the reciprocal root finite at a feature point
    // and for densities of 1000 or more.
    s += ProceduralFunctions;
    // _Diffuse tints the sky after tone mapping. The emissive part holds the stars alone, taken
    // before tone mapping and without the tint; it is zero while _Settings.x is 0.1 or less.
    s += R"(void main(){
  vec3 l_Emissive;
  vec3 l_Color = ProceduralSky(l_Emissive);
  writeOutputs(vec4(l_Color, 1.0) * _Diffuse, l_Emissive);
}
)";
    return s;
}

// A flat fill with _Diffuse that needs no sampler and no sky functions. It still goes through
// writeOutputs, so fog applies and the other targets get their values; with fog disabled the
// albedo is exactly _Diffuse.
std::string TTavolinSkyBoxMaterial::BlankPixelText() {
    std::string s = PixelHead();
    s += ComputeFog;
    s += PixelInputs;
    s += PixelOutputs;
    s += WriteOutputs;
    s += R"(void main(){
  writeOutputs(_Diffuse, vec3(0.0));
}
)";
    return s;
}

}  // namespace Tavolin
