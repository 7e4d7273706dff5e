// Skeleton animations of a glTF document.

#include <algorithm>
#include <unordered_map>

#include "framework/core/Animations.h"
#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Interpolator.h"
#include "lib/formats/gltf/Tavolin.GLTF.Internal.h"
#include "lib/formats/gltf/Tavolin.GLTF.Model.h"

namespace Tavolin {

using namespace GLTFDetail;

namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative char values.
// The conversion works byte by byte and lets the keyword tests below ignore letter case.
std::string Upper(std::string AText) {
    for (char& c : AText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return AText;
}

// A sampler read: key times in seconds, the output and the kind of keys.
struct TSamplerRead {
    // ReadSampler never returns this empty. ReadAnimation rescales its own copy to fractions of
    // the duration.
    std::vector<float> Times;
    TGLTFDataType Type = TGLTFDataType::dtUndefined;
    TGLTFComponentType Component = TGLTFComponentType::ctUnknown;
    // Only one of Points and Rotations is filled, chosen by Type: dtVec3 fills Points and dtVec4
    // fills Rotations.
    std::vector<TPoint3D> Points;
    std::vector<TQuaternion3D> Rotations;
    TInterpolationType Interpolation = TInterpolationType::Linear;
    // Tells KeyValues that the output holds three elements per key instead of one.
    bool Cubic = false;
};

// Resolves the accessor that a sampler names under AName. AIndex is written before the lookup, so
// both the range error here and later messages of the caller can quote it. A missing or
// non-numeric member raises AIndexError; a failed lookup is raised again with the member name and
// index added.
TGLTFAccessor& SamplerAccessor(TGLTFModel& AModel, const TJSONObject& ASampler, const char* AName,
                               const char* AIndexError, std::int64_t& AIndex) {
    const TJSONValue* v = Member(ASampler, AName);
    if (!IsNumber(v)) throw Fw::Exception(AIndexError);
    AIndex = WholeNumber(*v);
    try {
        return AModel.GetAccessor(AIndex);
    } catch (const Fw::ERangeError&) {
        throw Fw::ERangeError(Fw::Format("\"%s\" accessor %d not found", AName, AIndex));
    }
}

// Collects the key times first and the output values second, checking each accessor's type before
// converting its data. Any mismatch raises, which ends the whole load rather than just this
// channel.
TSamplerRead ReadSampler(TGLTFModel& AModel, const TJSONObject& ASampler) {
    TSamplerRead r;
    std::int64_t inputIndex = 0, outputIndex = 0;
    TGLTFAccessor& input = SamplerAccessor(AModel, ASampler, "input", "invalid sampler input index", inputIndex);
    if (input.Component != TGLTFComponentType::ctFloat) throw Fw::Exception("invalid \"input\" accessor type");
    r.Times = input.AsFloatArray();
    // ReadAnimation takes the last time with back(), which is undefined on an empty vector, so a
    // sampler without keys has to stop here.
    if (r.Times.empty()) throw Fw::Exception(Fw::Format("\"input\" accessor %d has no keys", inputIndex));
    TGLTFAccessor& output = SamplerAccessor(AModel, ASampler, "output", "invalid sampler output index", outputIndex);
    // Translation and scale come as three components and rotation as four; no other shape has a
    // matching interpolator in ReadAnimation.
    if (output._Type != TGLTFDataType::dtVec3 && output._Type != TGLTFDataType::dtVec4)
        throw Fw::Exception("invalid \"output\" accessor type - invalid datatype");
    if (output.Component != TGLTFComponentType::ctFloat)
        throw Fw::Exception("invalid \"input\" accessor type - invalid componenttype");
    r.Type = output._Type;
    r.Component = output.Component;
    if (r.Type == TGLTFDataType::dtVec3)
        r.Points = output.AsVec3FArray();
    else
        r.Rotations = output.AsQ3DFArray();
    // A missing, non-text or unknown interpolation name keeps the default, Linear.
    if (const TJSONValue* kind = Member(ASampler, "interpolation"); IsText(kind)) {
        const std::string k = Upper(std::string(kind->As<Fw::TJSONString>().Text()));
        if (k == "STEP") r.Interpolation = TInterpolationType::Quadratic;
        if (k == "CUBICSPLINE") {
            r.Interpolation = TInterpolationType::Cubic;
            r.Cubic = true;
        }
    }
    return r;
}

// Key i of a cubic spline sampler is element 3 i + 1 (in-tangent, value,
// out-tangent); an output shorter than three elements per key raises.
template <class T>
std::vector<T> KeyValues(const std::vector<T>& AValues, std::size_t AKeys, bool ACubic) {
    if (!ACubic) return AValues;
    // Dividing the size avoids an overflow that 3 * AKeys could have. With 2 keys, 5 elements give
    // 5 / 3 = 1, which is less than 2 and raises, while 6 elements pass.
    if (AValues.size() / 3 < AKeys)
        throw Fw::Exception("invalid \"output\" accessor type - CUBICSPLINE output shorter than 3 x keys");
    std::vector<T> keys;
    keys.reserve(AKeys);
    // For 2 keys this picks elements 1 and 4; the tangents around them are dropped.
    for (std::size_t i = 0; i < AKeys; ++i) keys.push_back(AValues[3 * i + 1]);
    return keys;
}

}  // namespace

// Needs FNodes filled and the joint definitions attached to the joint nodes, because channels are
// resolved against them. A document without animations is valid and adds nothing.
void TGLTFModel::ReadAnimations() {
    const TJSONValue* section = Member(*FJSON, "animations");
    if (section == nullptr) return;
    for (const auto& entry : section->As<TJSONArray>()) ReadAnimation(entry->As<TJSONObject>());
}

// Builds one animation from its channels: each channel names a node and a property, which select
// the stage and the track path, and a sampler, which supplies the keys. Channels that cannot be
// applied to a skeleton are skipped; malformed ones raise.
void TGLTFModel::ReadAnimation(const TJSONObject& AObject) {
    const TJSONValue* channels = Member(AObject, "channels");
    if (!IsArray(channels)) throw Fw::Exception("missing channel list in animation");
    const TJSONValue* samplersValue = Member(AObject, "samplers");
    if (!IsArray(samplersValue)) throw Fw::Exception("missing sampler list in animation");
    const TJSONArray& samplers = samplersValue->As<TJSONArray>();

    // Handed to the model at once, so an exception further down does not leave it without a
    // holder.
    auto* animation = new TAnimationDef(this);
    AddAnimation(animation);
    // The id is set after adding, so the count already includes this animation: the first one of
    // model GLTFModel1 becomes GLTFModel1_anim1.
    animation->SetId(Fw::Format("%s_anim%d", Id(), Animations()->Count()));
    // The stage of each animated node index.
    std::unordered_map<std::size_t, TAnimationStageDef*> stages;

    for (const auto& channelValue : channels->As<TJSONArray>()) {
        const TJSONObject& channel = channelValue->As<TJSONObject>();
        const TJSONValue* targetValue = Member(channel, "target");
        if (!IsObject(targetValue)) throw Fw::Exception("invalid channel target object");
        const TJSONObject& target = targetValue->As<TJSONObject>();
        const TJSONValue* nodeValue = Member(target, "node");
        // glTF allows a target without a node, so this is skipped and not treated as an error.
        if (nodeValue == nullptr) continue;
        if (!IsNumber(nodeValue)) throw Fw::Exception("invalid node index for channel target");
        const std::int64_t nodeIndex = WholeNumber(*nodeValue);
        const std::size_t at = CheckIndex(nodeIndex, FNodes.size());
        // A null entry and a node of another class both give a null pointer here, and the channel
        // is skipped.
        auto* node = dynamic_cast<TGLTFJointNode*>(FNodes[at]);
        if (node == nullptr) {
            Fw::Log::d("<WARNING> invalid target node - only skeleton animation by joint node supported yet - skipped "
                       "channel");
            continue;
        }
        if (node->FJointDef == nullptr) {
            Fw::Log::d(Fw::Format(
                "<WARNING> skipping animation stage index \"%d\" reference empty for \"%s\" - skipped channel",
                nodeIndex, node->FName));
            continue;
        }
        // The first channel of a node inserts a null pointer here and fills it below; later
        // channels of that node find the stage. Translation and rotation of node 4 thus become two
        // tracks of one stage. The reference stays valid because nothing else is inserted during
        // this pass.
        TAnimationStageDef*& stage = stages[at];
        if (stage == nullptr) {
            auto fresh = std::make_unique<TAnimationStageDef>(animation);
            fresh->SetId(Fw::Format("%s_Stage%d", animation->Id(), nodeIndex));
            fresh->SetReference(node->FJointDef);
            animation->AddStage(fresh.get());
            // Released only after AddStage has returned, so an exception while the stage is set up
            // still frees it.
            stage = fresh.release();
        }
        if (stage->Reference() == nullptr)
            throw Fw::Exception(Fw::Format("animation stage \"%s\" reference empty for \"%s\"", stage->Id(), node->FName));

        const TJSONValue* pathValue = Member(target, "path");
        if (!IsText(pathValue)) throw Fw::Exception("invalid channel target path");
        const std::string path = Upper(std::string(pathValue->As<Fw::TJSONString>().Text()));
        // The path by which the track addresses the animated value on the stage's reference, the
        // joint definition.
        std::string property;
        if (path == "TRANSLATION")
            property = "Position.Point";
        else if (path == "SCALE")
            property = "Scale.Point";
        else if (path == "ROTATION")
            property = "Quaternion";
        else if (path == "WEIGHTS")
            throw Fw::Exception("interpolation target path \"weights\" not supported in Tavolin3D");
        else
            throw Fw::Exception(Fw::Format("unknown interpolation target path \"%s\"", path));

        const TJSONValue* samplerIndex = Member(channel, "sampler");
        if (!IsNumber(samplerIndex)) throw Fw::Exception("invalid channel sampler index");
        // The index counts within this animation's own sampler list, not within the document's
        // texture samplers.
        const TJSONObject& sampler =
            samplers[static_cast<int>(CheckIndex(WholeNumber(*samplerIndex), samplers.Count()))].As<TJSONObject>();
        // Channels that share a sampler each read it again, so scaling the times below affects
        // this channel alone.
        TSamplerRead read = ReadSampler(*this, sampler);

        // Times run up to 1.0 of the duration; a last time of 0 keeps them.
        const float duration = read.Times.back();
        if (duration != 0.0f)
            for (float& t : read.Times) t /= duration;
        // A sampler has a single interpolation kind, while AddKeys takes one per key, so it is
        // repeated for each time.
        const TAnimationKeyInterpolationDynArray kinds(read.Times.size(), read.Interpolation);

        if (read.Component != TGLTFComponentType::ctFloat) throw Fw::Exception("unsupported sampler value component type");
        std::unique_ptr<TCustomInterpolatorDef> track;
        if (read.Type == TGLTFDataType::dtVec3) {
            auto t = std::make_unique<TPoint3DInterpolatorDef>(stage);
            t->AddKeys(read.Times, KeyValues(read.Points, read.Times.size(), read.Cubic), kinds);
            track = std::move(t);
        } else if (read.Type == TGLTFDataType::dtVec4) {
            auto t = std::make_unique<TQuaternion3DInterpolatorDef>(stage);
            t->AddKeys(read.Times, KeyValues(read.Rotations, read.Times.size(), read.Cubic), kinds);
            track = std::move(t);
        } else {
            throw Fw::Exception("unsupported sampler value data type");
        }
        track->SetPath(property);
        track->SetDuration(duration);
        // Keeps the track reachable after release() has emptied the pointer. Its id needs the
        // count after adding, so the first track of a stage ends in _Inter1.
        TCustomInterpolatorDef* added = track.get();
        stage->AddInterpolator(track.release());
        added->SetId(Fw::Format("%s_Inter%d", stage->Id(), stage->Interpolators().Count()));
    }
    // Runs once after the loop, when the stages have received the tracks of all channels.
    animation->UnifyInterpolators(TUnifyInterpolatorOptions{}, {});
}

}  // namespace Tavolin
