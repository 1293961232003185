// The LS-EEND matrix's construction checks, row operations and sharing, and
// the JSON of the streaming trace.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <numeric>

#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/diarization/lseend/LSEENDMatrix.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingProgress.h"

using namespace sonavex;

namespace {

// rows × columns counting up from 0.
LSEENDMatrix counting(std::int64_t rows, std::int64_t columns) {
    std::vector<float> values(static_cast<std::size_t>(rows * columns));
    std::iota(values.begin(), values.end(), 0.0f);
    return LSEENDMatrix(rows, columns, values);
}

std::string shapeErrorOf(std::int64_t rows, std::int64_t columns, std::size_t count) {
    try {
        LSEENDMatrix(rows, columns, std::vector<float>(count));
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidMatrixShape);
        return error.what();
    }
    return "accepted";
}

}  // namespace

TEST(LSEENDMatrix, CheckedConstructionRefusesWrongShapes) {
    EXPECT_EQ(shapeErrorOf(2, 3, 5), "Invalid LS-EEND matrix shape: Expected 6 values, received 5.");
    EXPECT_EQ(shapeErrorOf(-1, 3, 0), "Invalid LS-EEND matrix shape: Negative dimensions are not supported.");
    EXPECT_EQ(shapeErrorOf(3, -1, 3), "Invalid LS-EEND matrix shape: Negative dimensions are not supported.");
    EXPECT_EQ(shapeErrorOf(std::int64_t{1} << 40, std::int64_t{1} << 40, 1),
              "Invalid LS-EEND matrix shape: Expected 1208925819614629174706176 values, received 1.");
    EXPECT_EQ(shapeErrorOf(0, 4, 0), "accepted");
    EXPECT_TRUE(LSEENDMatrix::empty(4).isEmpty());
    EXPECT_EQ(LSEENDMatrix::zeros(2, 3).values(), std::vector<float>(6, 0.0f));
}

TEST(LSEENDMatrix, RowOperationsFollowTheRowMajorLayout) {
    const LSEENDMatrix m = counting(4, 2);
    EXPECT_EQ(m(2, 1), 5.0f);
    EXPECT_EQ(std::vector<float>(m.row(3).begin(), m.row(3).end()), (std::vector<float>{6, 7}));
    EXPECT_EQ(m.slicingRows(-5, 2), counting(2, 2));
    EXPECT_EQ(m.slicingRows(3, 10), LSEENDMatrix(1, 2, {6, 7}));
    EXPECT_EQ(m.slicingRows(3, 1), LSEENDMatrix::empty(2));
    EXPECT_EQ(m.droppingFirstRows(10), LSEENDMatrix::empty(2));
    EXPECT_EQ(m.droppingFirstRows(3), LSEENDMatrix(1, 2, {6, 7}));
    EXPECT_TRUE(m.droppingFirstRows(0).sharesStorageWith(m));
    EXPECT_TRUE(m.slicingRows(0, 4).sharesStorageWith(m));
    EXPECT_EQ(m.rowMajorRows(), (std::vector<std::vector<float>>{{0, 1}, {2, 3}, {4, 5}, {6, 7}}));
    EXPECT_TRUE(LSEENDMatrix::empty(3).rowMajorRows().empty());

    const LSEENDMatrix wide = counting(3, 5);
    EXPECT_EQ(wide.prefixingColumns(2), LSEENDMatrix(3, 2, {0, 1, 5, 6, 10, 11}));
    EXPECT_EQ(wide.prefixingColumns(-1), LSEENDMatrix(3, 0, {}));
    EXPECT_TRUE(wide.prefixingColumns(9).sharesStorageWith(wide));
    EXPECT_EQ(LSEENDMatrix::empty(5).prefixingColumns(2), LSEENDMatrix::empty(2));

    EXPECT_EQ(LSEENDMatrix::empty(4).appendingRows(counting(2, 7)), counting(2, 7));
    EXPECT_EQ(counting(2, 7).appendingRows(LSEENDMatrix::empty(4)), counting(2, 7));
    EXPECT_EQ(counting(1, 2).appendingRows(LSEENDMatrix(1, 2, {8, 9})), LSEENDMatrix(2, 2, {0, 1, 8, 9}));
}

TEST(LSEENDMatrix, WritingACopyLeavesTheOriginal) {
    const LSEENDMatrix original = counting(2, 2);
    LSEENDMatrix copy = original;
    EXPECT_TRUE(copy.sharesStorageWith(original));
    copy.set(1, 0, 42.0f);
    EXPECT_EQ(copy(1, 0), 42.0f);
    EXPECT_EQ(original(1, 0), 2.0f);
    EXPECT_FALSE(copy.sharesStorageWith(original));
}

TEST(LSEENDMatrix, SigmoidIsElementwiseInSinglePrecision) {
    const LSEENDMatrix probabilities = LSEENDMatrix(1, 3, {0.0f, 2.0f, -100.0f}).applyingSigmoid();
    EXPECT_EQ(probabilities(0, 0), 0.5f);
    EXPECT_EQ(probabilities(0, 1), 1.0f / (1.0f + std::exp(-2.0f)));
    EXPECT_EQ(probabilities(0, 2), 1.0f / (1.0f + std::exp(100.0f)));
    EXPECT_EQ(LSEENDMatrix::empty(3).applyingSigmoid(), LSEENDMatrix::empty(3));
}

TEST(LSEENDStreamingProgress, EncodesFiveKeysInOrderAndRequiresThemAll) {
    const LSEENDStreamingProgress progress{3, 1.25, 2, 12, false};
    EXPECT_EQ(nlohmann::ordered_json(progress).dump(),
              R"({"chunkIndex":3,"bufferSeconds":1.25,"numFramesEmitted":2,"totalFramesEmitted":12,"flush":false})");
    EXPECT_EQ(nlohmann::json(progress).get<LSEENDStreamingProgress>(), progress);
    for (const char* key : {"chunkIndex", "bufferSeconds", "numFramesEmitted", "totalFramesEmitted", "flush"}) {
        nlohmann::json document = progress;
        document.erase(key);
        EXPECT_THROW((void)document.get<LSEENDStreamingProgress>(), nlohmann::json::exception) << key;
    }
    nlohmann::json wrongType = progress;
    wrongType["flush"] = 1;
    EXPECT_THROW((void)wrongType.get<LSEENDStreamingProgress>(), nlohmann::json::exception);
}
