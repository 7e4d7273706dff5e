#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the showcase need,
# only those that are missing. With --bench, also the benchmark peers; with
# --fuzz, the clang tool chain of the fuzz harnesses.
set -euo pipefail

packages=(
  # tool chain; lld links the test programs faster than the default linker
  g++ make cmake ninja-build pkg-config lld
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # compression, JSON tokenizer
  zlib1g-dev rapidjson-dev
  # whole-buffer inflating of zipped model bodies
  libdeflate-dev
  # picture codecs: PNG, JPEG, GIF; stb_image's BMP reader
  libpng-dev libjpeg62-turbo-dev libgif-dev libstb-dev
  # picture codec: TIFF
  libtiff-dev
  # OpenGL through EGL on Mesa (headless), entry points through libepoxy
  libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri libepoxy-dev
  # window, input and audio device; X for the windows' pictures (shared
  # images through the X extension library, or EGL surfaces) and the tests'
  # read-back; a virtual display for the showcase and the tests
  libsdl2-dev libx11-dev libxext-dev xvfb xauth
  # the sound system's error hook (libasound's header; SDL's ALSA output)
  libasound2-dev
  # sound files for the audio library
  libsndfile1-dev
  # canvas text
  libfreetype-dev fonts-dejavu-core
  # archive and picture checks in the tests (an independent picture reader and
  # writer); a German locale for the locale-independence tests
  unzip python3 python3-pil locales
  # other zip writers and readers the archive tests compare with (the zip
  # tool, bsdtar, 7-Zip)
  zip libarchive-tools 7zip
  # an independent XML reader for the tests (xmllint)
  libxml2-utils
  # an independent GLSL front end for the generated shaders
  glslang-tools
  # drives real input into the windows of the dialog tests
  xdotool
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(libglm-dev libembree-dev libpugixml-dev libtinyobjloader-dev libtinygltf-dev)
  # the audio benchmark's peer mixer (OpenAL Soft, with its loopback device)
  packages+=(libopenal-dev)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  # clang with its libFuzzer and sanitizer run-time libraries
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if (( ${#missing[@]} )); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages and not root; run as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests check that number text does not follow the process locale; they
# need one locale whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [[ $(id -u) -eq 0 ]]; then
    echo "generating the de_DE.UTF-8 locale"
    localedef -i de_DE -f UTF-8 de_DE.UTF-8
  else
    echo "note: no de_DE.UTF-8 locale; the locale tests will be skipped" >&2
  fi
fi
