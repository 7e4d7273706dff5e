// A first sound: the engine's audio manager, which loads the engine's audio
// library, plays a sound file to its end.   first-sound SOUND
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "lib/Tavolin.Modules.h"
#include "lib/audio/Tavolin.Audio.FMOD.h"

// Playback blocks this thread until the sound ends; a std::exception gives exit status 1, and a
// wrong argument count gives 2 before any module starts.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: first-sound SOUND\n");
        return 2;
    }
    Tavolin::StartModules();
    int status = 0;
    try {
        // Scoped to the try block, so the manager's pointer is gone before StopModules runs,
        // whether playback ends normally or throws.
        Fw::TObjectPtr<Tavolin::Audio::FMOD::TTavolinFMODAudioManager> audio(
            Fw::Create<Tavolin::Audio::FMOD::TTavolinFMODAudioManager>(nullptr));
        const auto system = audio->SystemObject();
        const auto sound = system->CreateSoundFromFile(argv[1], FMOD_DEFAULT, nullptr);
        std::printf("%s: %u ms\n", argv[1], sound->GetLength(FMOD_TIMEUNIT_MS));
        const auto channel = system->PlaySoundWithChannel(sound, {}, false);
        // FMOD expects regular updates while it plays; the 10 ms sleep keeps this polling loop
        // from spinning on a core.
        while (channel->IsPlaying()) {
            system->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "first-sound: %s\n", e.what());
        status = 1;
    }
    Tavolin::StopModules();
    return status;
}
