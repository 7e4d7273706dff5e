#pragma once
// An audio manager rendering into a WAV file, one block of 1024 frames per
// Update, and tone files for its items.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "AudioTestSupport.h"
#include "lib/audio/Tavolin.Audio.FMOD.h"

namespace AudioTest {

constexpr int kBlockFrames = 1024;

class ManagerRender : public ::testing::Test {
protected:
    void SetUp() override {
        FOut = TempDir() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".wav");
        ::setenv("TAVOLIN_AUDIO_OUTPUT", "wavwriter_nrt", 1);
        ::setenv("TAVOLIN_AUDIO_WAVFILE", FOut.c_str(), 1);
    }
    void TearDown() override {
        FManager.reset();
        ::unsetenv("TAVOLIN_AUDIO_OUTPUT");
        ::unsetenv("TAVOLIN_AUDIO_WAVFILE");
    }
    Tavolin::Audio::FMOD::TTavolinFMODAudioManager* Manager() {
        if (!FManager) FManager.reset(new Tavolin::Audio::FMOD::TTavolinFMODAudioManager(nullptr));
        return FManager.get();
    }
    // A mono tone file of the given samples.
    std::string ToneFile(const std::vector<float>& ASamples) {
        const fs::path p = TempDir() / ("item_" + std::to_string(++FInputs) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav");
        WriteWav(p, ASamples, 1);
        return p.string();
    }
    Tavolin::Audio::FMOD::TTavolinFMODSoundItem* AddItem(const std::vector<float>& ASamples) {
        auto* item = Manager()->Sounds()->AddItem<Tavolin::Audio::FMOD::TTavolinFMODSoundItem>();
        item->SetFileName(ToneFile(ASamples));
        return item;
    }
    void Mix(int ABlocks) {
        for (int i = 0; i < ABlocks; ++i) Manager()->Update();
    }
    // Frees the manager (which closes the output) and reads the render.
    std::vector<float> Finish() {
        FManager.reset();
        return ReadWav(FOut);
    }

    Fw::TObjectPtr<Tavolin::Audio::FMOD::TTavolinFMODAudioManager> FManager;
    fs::path FOut;
    int FInputs = 0;
};

inline std::vector<float> Constant(int AFrames, float AValue) { return std::vector<float>(size_t(AFrames), AValue); }

}  // namespace AudioTest
