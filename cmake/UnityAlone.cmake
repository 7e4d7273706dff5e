# The files a unity build (TAVOLIN_UNITY) compiles on their own, outside the
# batches. Every other file shares a batch with the files next to it in its
# library or test program, which ones depending on the files there are: a
# file's own names (in an anonymous namespace or static) must therefore
# differ from those of every other file of its target, and a test file whose
# helpers would clash keeps them in a namespace named after the file.
# Listed here: a file that cannot share a batch at all.
set(TAVOLIN_UNITY_ALONE
    # Declares the entry points it stands in for with other signatures than
    # the header the library's other files include.
    source/platform/audio/AudioUnsupported.cpp
)
