// Loading, describing and running models of this runtime, and the errors for
// folders, descriptions, programs and inputs that are not right.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

fs::path runtimeModel(const std::string& name) {
    return wrenly_test::fixtureModelFolder("runtime") / name;
}

MLMultiArray floats(std::vector<std::int64_t> shape, std::initializer_list<double> values) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::float32);
    std::int64_t i = 0;
    for (const double value : values) array.setValue(i++, value);
    return array;
}

// The threads of this process, as the kernel lists them.
int processThreads() {
    const auto tasks = fs::directory_iterator("/proc/self/task");
    return static_cast<int>(std::distance(fs::begin(tasks), fs::end(tasks)));
}

std::vector<double> valuesOf(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array[i]);
    return values;
}

// Runs `action`, expects an MLError of `kind`, and returns its text.
std::string errorOf(MLError::Kind kind, const std::function<void()>& action) {
    try {
        action();
    } catch (const MLError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        return error.what();
    }
    ADD_FAILURE() << "no MLError";
    return {};
}

// A writable copy of a fixture folder, removed at the end of the test.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "wrenly-ml-test-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() { fs::remove_all(root_); }
    fs::path copyOf(const fs::path& folder) const {
        const fs::path copy = root_ / folder.filename();
        fs::copy(folder, copy, fs::copy_options::recursive);
        return copy;
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << text;
}

}  // namespace

TEST(MLModel, LoadsAFixtureAndReportsItsDescription) {
    const MLModel model = MLModel::load(runtimeModel("Scale.mlmodelc"), {MLComputeUnits::cpuAndNeuralEngine, false});
    EXPECT_EQ(model.configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(model.url(), runtimeModel("Scale.mlmodelc"));

    const auto& description = model.modelDescription();
    ASSERT_EQ(description.inputDescriptionsByName.size(), 1u);
    const auto& x = description.inputDescriptionsByName.at("x").multiArrayConstraint;
    EXPECT_EQ(x.dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(x.shape, (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(x.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::range);
    EXPECT_EQ(x.shapeConstraint.sizeRangeForDimension, (std::vector<MLSizeRange>{{1, 1}, {1, 16}}));
    EXPECT_EQ(description.outputDescriptionsByName.size(), 3u);
    EXPECT_FALSE(description.isStateful());
    EXPECT_EQ(description.metadata.author, "Wrenly test fixtures");
    EXPECT_EQ(description.metadata.versionString, "1.0");
    EXPECT_EQ(description.metadata.creatorDefined.at("fixture"), "runtime");

    const auto enumerated = MLModel::load(runtimeModel("Enumerated.mlmodelc")).modelDescription();
    EXPECT_EQ(enumerated.inputDescriptionsByName.at("x").multiArrayConstraint.shapeConstraint.enumeratedShapes,
              (std::vector<std::vector<std::int64_t>>{{1, 2}, {1, 4}}));
}

TEST(MLModel, PredictsNamedOutputsOfTheDeclaredTypesAndShapes) {
    const MLModel model = MLModel::load(runtimeModel("Scale.mlmodelc"));
    const auto result = model.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 4}, {1, 2, 3, 4})}});
    EXPECT_EQ(result.featureNames(), (std::set<std::string>{"sum", "transposed", "y"}));

    const MLMultiArray* y = result.multiArrayValue("y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(y->shape(), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(valuesOf(*y), (std::vector<double>{2, 4, 6, 8}));
    // A scalar result is given as one element.
    EXPECT_EQ(result.multiArrayValue("sum")->shape(), (std::vector<std::int64_t>{1}));
    EXPECT_EQ((*result.multiArrayValue("sum"))[0], 10.0);
    // A transposed result keeps its strides; reading follows them.
    const MLMultiArray* transposed = result.multiArrayValue("transposed");
    EXPECT_EQ(transposed->shape(), (std::vector<std::int64_t>{4, 1}));
    EXPECT_EQ(valuesOf(*transposed), (std::vector<double>{2, 4, 6, 8}));
    EXPECT_EQ(result.multiArrayValue("missing"), nullptr);
}

TEST(MLModel, AcceptsOnlyShapesItsDescriptionAllows) {
    const MLModel scale = MLModel::load(runtimeModel("Scale.mlmodelc"));
    const auto seven =
        scale.prediction(MLDictionaryFeatureProvider{{"x", MLMultiArray({1, 7}, MLMultiArrayDataType::float32)}});
    EXPECT_EQ(seven.multiArrayValue("y")->shape(), (std::vector<std::int64_t>{1, 7}));
    EXPECT_EQ(errorOf(MLError::Kind::shapeMismatch,
                      [&] {
                          (void)scale.prediction(
                              MLDictionaryFeatureProvider{{"x", MLMultiArray({1, 17}, MLMultiArrayDataType::float32)}});
                      }),
              "Input \"x\" of model \"Scale.mlmodelc\" has shape [1, 17]; the model takes [1...1, 1...16]");

    const MLModel enumerated = MLModel::load(runtimeModel("Enumerated.mlmodelc"));
    EXPECT_EQ(valuesOf(*enumerated.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 4}, {0, 1, 2, 3})}})
                            .multiArrayValue("y")),
              (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(errorOf(MLError::Kind::shapeMismatch,
                      [&] {
                          (void)enumerated.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 3}, {})}});
                      }),
              "Input \"x\" of model \"Enumerated.mlmodelc\" has shape [1, 3]; the model takes one of [1, 2], [1, 4]");
}

TEST(MLModel, MissingOrMistypedInputsAreClearErrors) {
    const MLModel mixed = MLModel::load(runtimeModel("Mixed.mlmodelc"));
    const MLMultiArray half({2, 3}, MLMultiArrayDataType::float16);
    EXPECT_EQ(errorOf(MLError::Kind::featureMissing,
                      [&] {
                          (void)mixed.prediction(MLDictionaryFeatureProvider{{"half", half}});
                      }),
              "Input \"count\" of model \"Mixed.mlmodelc\" is missing");
    EXPECT_EQ(errorOf(MLError::Kind::featureTypeMismatch,
                      [&] {
                          (void)mixed.prediction(MLDictionaryFeatureProvider{
                              {"half", half}, {"count", MLMultiArray({1}, MLMultiArrayDataType::float32)}});
                      }),
              "Input \"count\" of model \"Mixed.mlmodelc\" has data type Float32; the model takes Int32");
}

TEST(MLModel, HalfAndIntegerFeaturesRoundTrip) {
    const MLModel mixed = MLModel::load(runtimeModel("Mixed.mlmodelc"));
    const MLMultiArray half({2, 3}, MLMultiArrayDataType::float16);
    const std::vector<double> values{0.5, -1.25, 3.0, 1024.0, -0.0009765625, 7.5};
    for (std::size_t i = 0; i < values.size(); ++i) half.setValue(static_cast<std::int64_t>(i), values[i]);
    const MLMultiArray count({1}, MLMultiArrayDataType::int32);
    count.data<std::int32_t>()[0] = 2147483646;

    const auto result = mixed.prediction(MLDictionaryFeatureProvider{{"half", half}, {"count", count}});
    const MLMultiArray* halfOut = result.multiArrayValue("half_out");
    EXPECT_EQ(halfOut->dataType(), MLMultiArrayDataType::float16);
    std::vector<double> doubled;
    for (const double v : values) doubled.push_back(2 * v);
    EXPECT_EQ(valuesOf(*halfOut), doubled);
    EXPECT_EQ(result.multiArrayValue("count_out")->data<std::int32_t>()[0], 2147483647);
    EXPECT_EQ(result.multiArrayValue("as_double")->dataType(), MLMultiArrayDataType::float64);
    EXPECT_EQ(valuesOf(*result.multiArrayValue("as_double")), values);
    // The program's 64-bit index arrives as the declared Int32.
    const MLMultiArray* argmax = result.multiArrayValue("argmax");
    EXPECT_EQ(argmax->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(argmax->data<std::int32_t>()[0], 3);
}

TEST(MLModel, ReadsStridedInputsAndWritesIntoPaddedOutputBackings) {
    const MLModel scale = MLModel::load(runtimeModel("Scale.mlmodelc"));
    // x is column 1 of a 4 x 3 block: strides [1, 3] instead of [4, 1].
    std::vector<float> block(12);
    for (int i = 0; i < 12; ++i) block[i] = static_cast<float>(i);
    const MLMultiArray column(block.data() + 1, {1, 4}, MLMultiArrayDataType::float32, {1, 3});
    // y lands in a row padded to 16 elements, whose padding must stay untouched.
    std::vector<float> padded(16, -7.0f);
    const MLMultiArray backing(padded.data(), {1, 4}, MLMultiArrayDataType::float32, {16, 2});

    MLPredictionOptions options;
    options.outputBackings.emplace("y", backing);
    const auto result = scale.prediction(MLDictionaryFeatureProvider{{"x", column}}, options);
    EXPECT_EQ(result.multiArrayValue("y")->dataPointer(), padded.data());
    EXPECT_EQ(padded, (std::vector<float>{2, -7, 8, -7, 14, -7, 20, -7, -7, -7, -7, -7, -7, -7, -7, -7}));

    MLPredictionOptions wrongShape;
    wrongShape.outputBackings.emplace("y", MLMultiArray({4}, MLMultiArrayDataType::float32));
    EXPECT_EQ(errorOf(MLError::Kind::shapeMismatch,
                      [&] {
                          (void)scale.prediction(MLDictionaryFeatureProvider{{"x", column}}, wrongShape);
                      }),
              "Output backing \"y\" of model \"Scale.mlmodelc\" is [4] Float32; the output is [1, 4] Float32");
    MLPredictionOptions unknown;
    unknown.outputBackings.emplace("z", backing);
    EXPECT_EQ(errorOf(MLError::Kind::featureMissing,
                      [&] {
                          (void)scale.prediction(MLDictionaryFeatureProvider{{"x", column}}, unknown);
                      }),
              "Output backing \"z\" names no output of model \"Scale.mlmodelc\"");
}

TEST(MLModel, OutputThatAliasesAnInputOutlivesTheInput) {
    const MLModel identity = MLModel::load(runtimeModel("Failing.mlmodelc"));
    MLDictionaryFeatureProvider result;
    {
        const MLDictionaryFeatureProvider input{{"x", floats({1, 4}, {1, 2, 3, 4})}};
        result = identity.prediction(input);
    }
    EXPECT_EQ(valuesOf(*result.multiArrayValue("y")), (std::vector<double>{1, 2, 3, 4}));
}

TEST(MLModel, AFailingProgramIsAPredictionError) {
    const MLModel failing = MLModel::load(runtimeModel("Failing.mlmodelc"));
    const auto text = errorOf(MLError::Kind::predictionFailed, [&] {
        (void)failing.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 4}, {-1, 0, 0, 0})}});
    });
    EXPECT_EQ(text, "Prediction of model \"Failing.mlmodelc\" failed: builtins.RuntimeError: deliberate failure");
}

// A thread limit is the call's alone: the calling thread's own setting, which
// later calls of other models on it use, is back however the call ends.
// (libtorch sets a thread's count itself on the first call there.)
TEST(MLModel, ThreadLimitOfAPredictionHoldsInsideTheCallAndLeavesTheCallersSettingAsItWas) {
    const MLModel scale = MLModel::load(runtimeModel("Scale.mlmodelc"));
    const MLModel failing = MLModel::load(runtimeModel("Failing.mlmodelc"));
    MLPredictionOptions oneThread;
    oneThread.maximumThreads = 1;
    (void)scale.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 4}, {1, 2, 3, 4})}}, oneThread);
    const int before = omp_get_max_threads();
    omp_set_num_threads(3);
    const auto result = scale.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 4}, {1, 2, 3, 4})}}, oneThread);
    EXPECT_EQ(valuesOf(*result.multiArrayValue("y")), (std::vector<double>{2, 4, 6, 8}));
    EXPECT_EQ(omp_get_max_threads(), 3);
    (void)errorOf(MLError::Kind::predictionFailed, [&] {
        (void)failing.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 4}, {-1, 0, 0, 0})}}, oneThread);
    });
    EXPECT_EQ(omp_get_max_threads(), 3);
    omp_set_num_threads(before);

    // Inside the call: the workers that share out a wide product stay with
    // the thread that started them (until a smaller team lets some go), so a
    // thread of its own shows how many each call ran with. A limit of three
    // adds two to the calling thread; a limit of one adds none, although the
    // caller's own setting asks for five.
    const MLModel wide = MLModel::load(runtimeModel("Wide.mlmodelc"));
    const MLDictionaryFeatureProvider input{{"x", MLMultiArray({1, 262144}, MLMultiArrayDataType::float32)}};
    MLPredictionOptions threeThreads;
    threeThreads.maximumThreads = 3;
    int workersOfThree = -1;
    int workersOfOne = -1;
    std::thread([&] {
        const int alone = processThreads();
        (void)wide.prediction(input, threeThreads);
        workersOfThree = processThreads() - alone;
        omp_set_num_threads(5);
        const int withTwo = processThreads();
        (void)wide.prediction(input, oneThread);
        workersOfOne = processThreads() - withTwo;
    }).join();
    EXPECT_EQ(workersOfThree, 2);
    EXPECT_EQ(workersOfOne, 0);
}

TEST(MLModel, StatefulPredictionCarriesItsStateAcrossCalls) {
    const MLModel accumulator = MLModel::load(runtimeModel("Accumulator.mlmodelc"));
    EXPECT_TRUE(accumulator.modelDescription().isStateful());
    MLState state = accumulator.makeState();
    EXPECT_EQ(state.stateNames(), (std::set<std::string>{"total"}));
    EXPECT_EQ(valuesOf(*state.stateValue("total")), (std::vector<double>{0, 0, 0, 0}));

    const MLDictionaryFeatureProvider input{{"x", floats({1, 4}, {1, 2, 3, 4})}};
    (void)accumulator.prediction(input, state);
    const auto second = accumulator.prediction(input, state);
    EXPECT_EQ(valuesOf(*second.multiArrayValue("y")), (std::vector<double>{2, 4, 6, 8}));
    EXPECT_EQ(valuesOf(*state.stateValue("total")), (std::vector<double>{2, 4, 6, 8}));

    // A fresh state starts again from zero; a failed prediction leaves the state alone.
    MLState other = accumulator.makeState();
    EXPECT_EQ(valuesOf(*accumulator.prediction(input, other).multiArrayValue("y")), (std::vector<double>{1, 2, 3, 4}));
    (void)errorOf(MLError::Kind::shapeMismatch, [&] {
        (void)accumulator.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 3}, {})}}, state);
    });
    EXPECT_EQ(valuesOf(*state.stateValue("total")), (std::vector<double>{2, 4, 6, 8}));

    EXPECT_EQ(errorOf(MLError::Kind::stateMismatch, [&] { (void)accumulator.prediction(input); }),
              "Model \"Accumulator.mlmodelc\" is stateful: predict with a state made by its makeState()");
    const MLModel again = MLModel::load(runtimeModel("Accumulator.mlmodelc"));
    EXPECT_EQ(errorOf(MLError::Kind::stateMismatch, [&] { (void)again.prediction(input, state); }),
              "The state given to model \"Accumulator.mlmodelc\" was made by another model");
}

TEST(MLModel, BatchPredictionReturnsOneResultPerInput) {
    const MLModel scale = MLModel::load(runtimeModel("Scale.mlmodelc"));
    const std::vector<MLDictionaryFeatureProvider> inputs{
        {{"x", floats({1, 1}, {1})}}, {{"x", floats({1, 2}, {2, 3})}}, {{"x", floats({1, 3}, {4, 5, 6})}}};
    const auto results = scale.predictions(inputs);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(valuesOf(*results[0].multiArrayValue("y")), (std::vector<double>{2}));
    EXPECT_EQ(valuesOf(*results[1].multiArrayValue("y")), (std::vector<double>{4, 6}));
    EXPECT_EQ(valuesOf(*results[2].multiArrayValue("y")), (std::vector<double>{8, 10, 12}));
    EXPECT_TRUE(scale.predictions(std::span<const MLDictionaryFeatureProvider>()).empty());
}

TEST(MLModel, FoldersNotInThisRuntimesFormatOrBrokenAreRefusedAtLoad) {
    ScratchFolder scratch;
    const fs::path source = runtimeModel("Scale.mlmodelc");
    const std::string formatText =
        "This runtime executes compiled model folders (.mlmodelc) that hold coremldata.bin, description.json and a "
        "TorchScript program model.pt.";

    struct Case {
        std::string label;
        std::function<void(const fs::path&)> damage;
        MLError::Kind kind;
        std::function<std::string(const fs::path&)> expected;
    };
    const std::vector<Case> cases{
        {"no marker", [](const fs::path& f) { fs::remove(f / "coremldata.bin"); },
         MLError::Kind::unsupportedModelFormat,
         [&](const fs::path& f) {
             return "Not a compiled model folder: " + f.string() + " has no coremldata.bin. " + formatText;
         }},
        {"foreign marker",
         [](const fs::path& f) { writeFile(f / "coremldata.bin", std::string("\x08\x01\x12\x00", 4)); },
         MLError::Kind::unsupportedModelFormat,
         [&](const fs::path& f) {
             return "Model folder " + f.string() + " is in a format this runtime does not execute. " + formatText;
         }},
        {"description not JSON", [](const fs::path& f) { writeFile(f / "description.json", "{ inputs"); },
         MLError::Kind::invalidDescription,
         [](const fs::path& f) {
             return "Malformed model description " + (f / "description.json").string() + ": not JSON";
         }},
        {"description with a number beyond any double",
         [](const fs::path& f) {
             writeFile(f / "description.json",
                       R"({"inputs": [{"name": "x", "dataType": "Float32", "shape": [1e309]}], "outputs": []})");
         },
         MLError::Kind::invalidDescription,
         [](const fs::path& f) {
             return "Malformed model description " + (f / "description.json").string() + ": not JSON";
         }},
        {"description nested 300,000 levels deep",
         [](const fs::path& f) {
             writeFile(f / "description.json",
                       R"({"inputs": [], "metadata": )" + std::string(300000, '[') + std::string(300000, ']') + "}");
         },
         MLError::Kind::invalidDescription,
         [](const fs::path& f) {
             return "Malformed model description " + (f / "description.json").string() + ": not JSON";
         }},
        {"description without inputs",
         [](const fs::path& f) { writeFile(f / "description.json", R"({"outputs": []})"); },
         MLError::Kind::invalidDescription,
         [](const fs::path& f) {
             return "Malformed model description " + (f / "description.json").string() + ": no \"inputs\" list";
         }},
        {"unknown data type",
         [](const fs::path& f) {
             writeFile(f / "description.json",
                       R"({"inputs": [{"name": "x", "dataType": "Float8", "shape": [1, 4]}], "outputs": []})");
         },
         MLError::Kind::invalidDescription,
         [](const fs::path& f) {
             return "Malformed model description " + (f / "description.json").string() +
                    ": input \"x\" has unknown dataType \"Float8\" (expected Float32, Float16, Float64 or Int32)";
         }},
        {"range of the wrong rank",
         [](const fs::path& f) {
             writeFile(f / "description.json",
                       R"({"inputs": [{"name": "x", "dataType": "Float32", "shape": [1, 4], "shapeRange": [[1, 2]]}],
                           "outputs": []})");
         },
         MLError::Kind::invalidDescription,
         [](const fs::path& f) {
             return "Malformed model description " + (f / "description.json").string() +
                    ": input \"x\" shapeRange does not give one range per dimension of its shape";
         }},
        {"description missing", [](const fs::path& f) { fs::remove(f / "description.json"); },
         MLError::Kind::invalidDescription,
         [](const fs::path& f) {
             return "Model description missing or unreadable: " + (f / "description.json").string();
         }},
        {"program missing", [](const fs::path& f) { fs::remove(f / "model.pt"); }, MLError::Kind::programMissing,
         [](const fs::path& f) { return "Model program missing: " + (f / "model.pt").string(); }},
        {"program not TorchScript", [](const fs::path& f) { writeFile(f / "model.pt", "not a program"); },
         MLError::Kind::programLoadFailed,
         [](const fs::path& f) { return "Cannot load TorchScript program " + (f / "model.pt").string() + ": "; }},
        {"input the program does not take",
         [](const fs::path& f) {
             writeFile(f / "description.json",
                       R"({"inputs": [{"name": "x", "dataType": "Float32", "shape": [1, 4]},
                                      {"name": "extra", "dataType": "Float32", "shape": [1]}],
                           "outputs": []})");
         },
         MLError::Kind::programLoadFailed,
         [](const fs::path& f) {
             return "Model program " + (f / "model.pt").string() + " does not take declared input \"extra\"";
         }},
        {"argument the description does not declare",
         [](const fs::path& f) {
             writeFile(f / "description.json",
                       R"({"inputs": [{"name": "input", "dataType": "Float32", "shape": [1, 4]}], "outputs": []})");
         },
         MLError::Kind::programLoadFailed,
         [](const fs::path& f) {
             return "Model program " + (f / "model.pt").string() +
                    " takes argument \"x\", which its description does not declare";
         }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = scratch.root() / ("case" + std::to_string(index++)) / "Scale.mlmodelc";
        fs::create_directories(folder.parent_path());
        fs::copy(source, folder, fs::copy_options::recursive);
        c.damage(folder);
        const std::string text = errorOf(c.kind, [&] { (void)MLModel::load(folder); });
        EXPECT_EQ(text.rfind(c.expected(folder), 0), 0u) << text;
    }
    EXPECT_EQ(errorOf(MLError::Kind::modelNotFound, [&] { (void)MLModel::load(scratch.root() / "None.mlmodelc"); }),
              "Model folder not found: " + (scratch.root() / "None.mlmodelc").string());
}

TEST(MLModel, DeclaredOutputTheProgramDoesNotReturnIsAPredictionError) {
    ScratchFolder scratch;
    const fs::path folder = scratch.copyOf(runtimeModel("Scale.mlmodelc"));
    writeFile(folder / "description.json",
              R"({"inputs": [{"name": "x", "dataType": "Float32", "shape": [1, 4]}],
                  "outputs": [{"name": "y", "dataType": "Float32"}, {"name": "z", "dataType": "Float32"}]})");
    const MLModel model = MLModel::load(folder);
    EXPECT_EQ(errorOf(MLError::Kind::predictionFailed,
                      [&] {
                          (void)model.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 4}, {})}});
                      }),
              "Model \"Scale.mlmodelc\" did not return its declared output \"z\"");
}

TEST(MLModel, CompilesAPackageIntoALoadableFolder) {
    const fs::path compiled = MLModel::compileModel(runtimeModel("Scale.mlpackage"));
    EXPECT_EQ(compiled.filename(), "Scale.mlmodelc");
    const MLModel model = MLModel::load(compiled);
    EXPECT_EQ(
        valuesOf(*model.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 2}, {1, 2})}}).multiArrayValue("y")),
        (std::vector<double>{2, 4}));
    fs::remove_all(compiled.parent_path());

    ScratchFolder scratch;
    const fs::path package = scratch.copyOf(runtimeModel("Scale.mlpackage"));
    fs::remove(package / "model.pt");
    EXPECT_EQ(errorOf(MLError::Kind::unsupportedModelFormat, [&] { (void)MLModel::compileModel(package); }),
              "Model package " + package.string() +
                  " is in a format this runtime does not compile: it compiles package folders (.mlpackage) that "
                  "hold description.json and a TorchScript program model.pt");
    writeFile(package / "model.pt", "x");
    writeFile(package / "description.json", "[]");
    EXPECT_EQ(errorOf(MLError::Kind::invalidDescription, [&] { (void)MLModel::compileModel(package); }),
              "Malformed model description " + (package / "description.json").string() + ": not a JSON object");
}

// The transducer fixture does what its script says: frame codes pass through
// preprocessor and encoder, the joint returns the scripted token, duration
// bin and probability, and the decoder counts its runs in its state.
TEST(TransducerFixture, ScriptedAudioDrivesTheJointDecision) {
    const fs::path set = wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3");
    const MLModel preprocessor = MLModel::load(set / "Preprocessor.mlmodelc");
    const MLModel encoder = MLModel::load(set / "Encoder.mlmodelc");
    const MLModel joint = MLModel::load(set / "JointDecision.mlmodelc");
    const MLModel decoder = MLModel::load(set / "Decoder.mlmodelc");

    const auto audio = wrenly_test::scriptedAudio({{-1}, {42, 2, 0.75f}, {8191, 4, 0.5f}, {8192, 1, 1.0f}});
    const MLMultiArray signal({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), signal.data<float>());
    const MLMultiArray length({1}, MLMultiArrayDataType::int32);
    length.data<std::int32_t>()[0] = static_cast<std::int32_t>(audio.size());

    const auto features =
        preprocessor.prediction(MLDictionaryFeatureProvider{{"audio_signal", signal}, {"audio_length", length}});
    const auto encoded = encoder.prediction(features);
    const MLMultiArray* frames = encoded.multiArrayValue("encoder");
    ASSERT_EQ(frames->shape(), (std::vector<std::int64_t>{1, 1024, 4}));
    EXPECT_EQ(encoded.multiArrayValue("encoder_length")->data<std::int32_t>()[0], 4);

    struct Expected {
        int token, duration;
        float probability;
    };
    const std::vector<Expected> expected{{8192, 0, 1.0f}, {42, 2, 0.75f}, {8191, 4, 0.5f}, {8192, 1, 1.0f}};
    const MLMultiArray step({1, 1024, 1}, MLMultiArrayDataType::float32);
    const MLMultiArray projection({1, 640, 1}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < 4; ++t) {
        for (std::int64_t h = 0; h < 1024; ++h) step.setValue(h, frames->value({0, h, t}));
        const auto decision =
            joint.prediction(MLDictionaryFeatureProvider{{"encoder_step", step}, {"decoder_step", projection}});
        EXPECT_EQ(decision.multiArrayValue("token_id")->data<std::int32_t>()[0], expected[t].token) << t;
        EXPECT_EQ(decision.multiArrayValue("duration")->data<std::int32_t>()[0], expected[t].duration) << t;
        EXPECT_FLOAT_EQ(decision.multiArrayValue("token_prob")->data<float>()[0], expected[t].probability) << t;
    }

    const MLMultiArray targets({1, 1}, MLMultiArrayDataType::int32);
    targets.data<std::int32_t>()[0] = 42;
    const MLMultiArray targetLength({1}, MLMultiArrayDataType::int32);
    targetLength.data<std::int32_t>()[0] = 1;
    const MLMultiArray hidden({2, 1, 640}, MLMultiArrayDataType::float32);
    const MLMultiArray cell({2, 1, 640}, MLMultiArrayDataType::float32);
    MLPredictionOptions inPlace;
    inPlace.outputBackings = {{"h_out", hidden}, {"c_out", cell}};
    const MLDictionaryFeatureProvider decoderInput{
        {"targets", targets}, {"target_length", targetLength}, {"h_in", hidden}, {"c_in", cell}};
    (void)decoder.prediction(decoderInput, inPlace);
    const auto second = decoder.prediction(decoderInput, inPlace);
    EXPECT_EQ(hidden[0], 2.0);
    EXPECT_EQ(cell[0], 42.0);
    EXPECT_EQ(second.multiArrayValue("decoder")->value({0, 0, 0}), 42.0);
    EXPECT_EQ(second.multiArrayValue("decoder")->value({0, 1, 0}), 1.0);
}

TEST(MLModel, ConcurrentPredictionsOnOneModelKeepTheirOwnResults) {
    const MLModel scale = MLModel::load(runtimeModel("Scale.mlmodelc"));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const double value = t * 1000 + i;
                const auto result = scale.prediction(MLDictionaryFeatureProvider{{"x", floats({1, 1}, {value})}});
                if ((*result.multiArrayValue("y"))[0] != 2 * value) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Every fixture set answers the recogniser's contract: the model files of its
// version, with the features, data types and layouts the recogniser relies on.
TEST(TransducerFixture, EverySetHasTheFeaturesTheRecogniserNeeds) {
    struct Set {
        std::string folder;
        std::int64_t width;
        std::int64_t blank;
        std::int64_t layers;
        bool fused;
        bool timeMajor;
    };
    const std::vector<Set> sets{{"parakeet-tdt-0.6b-v3", 1024, 8192, 2, false, false},
                                {"parakeet-tdt-0.6b-v2", 1024, 1024, 2, false, true},
                                {"parakeet-tdt-ctc-110m", 512, 1024, 1, true, false}};
    const auto audio = wrenly_test::scriptedAudio({{5, 1, 0.5f}, {-1}, {7, 2, 1.0f}});
    const MLMultiArray signal({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), signal.data<float>());
    const MLMultiArray length({1}, MLMultiArrayDataType::int32);
    length.setValue(0, 2 * 1280 + 1);  // the third frame holds one meaningful sample

    for (const auto& set : sets) {
        SCOPED_TRACE(set.folder);
        const fs::path folder = wrenly_test::fixtureModelFolder(set.folder);
        EXPECT_TRUE(fs::is_regular_file(folder / "parakeet_vocab.json"));
        const MLModel preprocessor = MLModel::load(folder / "Preprocessor.mlmodelc");
        auto encoded =
            preprocessor.prediction(MLDictionaryFeatureProvider{{"audio_signal", signal}, {"audio_length", length}});
        EXPECT_EQ(fs::exists(folder / "Encoder.mlmodelc"), !set.fused);
        EXPECT_EQ(fs::exists(folder / "CtcHead.mlmodelc"), set.fused);
        if (!set.fused) encoded = MLModel::load(folder / "Encoder.mlmodelc").prediction(encoded);
        const MLMultiArray* frames = encoded.multiArrayValue("encoder");
        ASSERT_NE(frames, nullptr);
        EXPECT_EQ(frames->shape(), set.timeMajor ? (std::vector<std::int64_t>{1, 3, set.width})
                                                 : (std::vector<std::int64_t>{1, set.width, 3}));
        EXPECT_EQ(encoded.multiArrayValue("encoder_length")->dataType(), MLMultiArrayDataType::int32);
        EXPECT_EQ((*encoded.multiArrayValue("encoder_length"))[0], 3);
        // Row 0 of frame 2 is token + 1.
        EXPECT_EQ(set.timeMajor ? frames->value({0, 2, 0}) : frames->value({0, 0, 2}), 8.0);
        if (set.fused) {
            const auto logits = MLModel::load(folder / "CtcHead.mlmodelc")
                                    .prediction(MLDictionaryFeatureProvider{{"encoder_output", *frames}});
            const MLMultiArray* ctc = logits.multiArrayValue("ctc_logits");
            EXPECT_EQ(ctc->shape(), (std::vector<std::int64_t>{1, 3, set.blank + 1}));
            EXPECT_EQ(ctc->value({0, 0, 5}), 10.0);
            EXPECT_EQ(ctc->value({0, 1, set.blank}), 10.0);
        }

        const auto decoder = MLModel::load(folder / "Decoder.mlmodelc").modelDescription();
        EXPECT_EQ(decoder.inputDescriptionsByName.at("h_in").multiArrayConstraint.shape,
                  (std::vector<std::int64_t>{set.layers, 1, 640}));
        EXPECT_EQ(decoder.inputDescriptionsByName.at("targets").multiArrayConstraint.dataType,
                  MLMultiArrayDataType::int32);
        const auto joint = MLModel::load(folder / "JointDecision.mlmodelc").modelDescription();
        EXPECT_EQ(joint.inputDescriptionsByName.at("encoder_step").multiArrayConstraint.shape,
                  (std::vector<std::int64_t>{1, set.width, 1}));
        EXPECT_EQ(joint.outputDescriptionsByName.at("duration").multiArrayConstraint.dataType,
                  MLMultiArrayDataType::int32);
        EXPECT_EQ(joint.metadata.creatorDefined.count("modelVersion"), 1u);
    }
}
