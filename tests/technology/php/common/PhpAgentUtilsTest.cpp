// The engine-free helpers of the PHP agent: status lines, error-type names, document-root
// relative files, tag texts, file base names and the release of a call's attachment list.
#include <gtest/gtest.h>

#include <string>

#include "agent/Attachment.h"
#include "technology/php/common/PhpAgentUtils.h"

namespace {

// Each test is table-driven: every row pairs an input with its expected result, and SCOPED_TRACE
// names the row that failed. Null and empty inputs sit in the same tables as ordinary ones. The
// attachment test uses a shared counter of live objects to show that releasing a list deletes its
// elements and accepts a null list.
TEST(PhpAgentUtilsTest, TheStatusCodeIsTheNumberAfterTheFirstBlank) {
    struct Row {
        const char* line;
        int expected;
    };
    // A line with no blank, or with a non-numeric word after the first blank, gives -1, and so
    // does an empty or null line.
    const Row rows[] = {
        {"HTTP/1.1 404 Not Found", 404}, {"HTTP/1.0 200", 200}, {"HTTP/1.1", -1},
        {"HTTP/1.1 OK", -1},             {"", -1},              {nullptr, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line != nullptr ? row.line : "(null)");
        EXPECT_EQ(row.expected, PhpAgentUtils::parseHttpStatusCode(row.line));
    }
}

TEST(PhpAgentUtilsTest, ErrorTypesHaveTheirDisplayNames) {
    struct Row {
        int type;
        const char* expected;
    };
    // Several type bits map to one name: 1, 16, 64 and 256 all read Fatal error. 0 and combined
    // bits such as 3 are unknown.
    const Row rows[] = {
        {1, "Fatal error"},   {16, "Fatal error"},  {64, "Fatal error"},    {256, "Fatal error"},
        {2, "Warning"},       {32, "Warning"},      {128, "Warning"},       {512, "Warning"},
        {4, "Parse error"},   {8, "Notice"},        {1024, "Notice"},       {2048, "Strict Standards"},
        {4096, "Catchable fatal error"},            {8192, "Deprecated"},   {16384, "Deprecated"},
        {0, "Unknown error"}, {3, "Unknown error"}, {32767, "Unknown error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_STREQ(row.expected, PhpAgentUtils::getErrorTypeName(row.type));
    }
}

TEST(PhpAgentUtilsTest, FilesBecomeRelativeToTheDocumentRoot) {
    struct Row {
        const char* root;
        const char* file;
        const char* expected;
    };
    // The root is stripped only as a whole path prefix, so /var/wwwx stays absolute. A trailing
    // slash on the root is accepted, and an empty or null root removes only a leading slash.
    const Row rows[] = {
        {"/var/www", "/var/www/app/index.php", "app/index.php"},
        {"/var/www", "/var/www", ""},
        {"/var/www", "/var/wwwx/a.php", "/var/wwwx/a.php"},
        {"/var/www/", "/var/www/app/index.php", "app/index.php"},
        {"/var/www", "/srv/other.php", "/srv/other.php"},
        {"", "/index.php", "index.php"},
        {nullptr, "/index.php", "index.php"},
        {"", "index.php", "index.php"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.root != nullptr ? row.root : "(null)") + " " + row.file);
        EXPECT_STREQ(row.expected, PhpAgentUtils::stripDocumentRoot(row.file, row.root));
    }
    // A null file gives null, not an empty string.
    EXPECT_EQ(nullptr, PhpAgentUtils::stripDocumentRoot(nullptr, "/var/www"));
}

TEST(PhpAgentUtilsTest, BaseNamesAndTagFields) {
    EXPECT_STREQ("index.php", PhpAgentUtils::getBaseName("/var/www/index.php"));
    EXPECT_STREQ("index.php", PhpAgentUtils::getBaseName("index.php"));
    EXPECT_STREQ("", PhpAgentUtils::getBaseName("/var/www/"));

    apr_int32_t fields[8] = {0};
    // The text is split on semicolons, and FW1 followed by seven numbers gives the eight fields 1,
    // 7, 3, 100, 5, 4, 99, 2. The trailing true is not among the eight fields checked.
    EXPECT_TRUE(PhpAgentUtils::parseTagFields("FW1;7;3;100;5;4;99;2;true", fields));
    const apr_int32_t expected[8] = {1, 7, 3, 100, 5, 4, 99, 2};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(expected[i], fields[i]) << i;
    }
    apr_int32_t untouched[8] = {42, 42, 42, 42, 42, 42, 42, 42};
    // With only seven numbers the parse fails and no field is written.
    EXPECT_FALSE(PhpAgentUtils::parseTagFields("FW1;7;3;100;5;4;99", untouched));
    EXPECT_EQ(42, untouched[0]) << "a short text leaves the fields as they were";
    EXPECT_FALSE(PhpAgentUtils::parseTagFields("MT", untouched));
    EXPECT_FALSE(PhpAgentUtils::parseTagFields(nullptr, untouched));
}

TEST(PhpAgentUtilsTest, TheTagHeaderLine) {
    EXPECT_EQ("X-Brennoxil: FW1;2;3;4;5;6;7;2", PhpAgentUtils::buildTraceTagHeader("FW1;2;3;4;5;6;7;2"));
}

class CountedAttachment : public agent::Attachment {
public:
    // The constructor adds one and the destructor subtracts one, so alive always equals the number
    // of live instances.
    explicit CountedAttachment(int* alive) : alive_(alive) { ++*alive_; }
    ~CountedAttachment() override { --*alive_; }
    int getType() const override { return SQL_NODE; }
    void write(agent::communication::AbstractByteBuffer&) const override {}
    void write(agent::communication::WriteBuffer&) const override {}
    void reset() override {}

private:
    int* alive_;
};

TEST(PhpAgentUtilsTest, DeletingAnAttachmentListDeletesItsAttachments) {
    int alive = 0;
    auto* list = new util::ArrayList<agent::Attachment*>(16);
    list->add(new CountedAttachment(&alive));
    list->add(new CountedAttachment(&alive));
    ASSERT_EQ(2, alive);
    deleteAttachmentList(list);
    EXPECT_EQ(0, alive);
    // A null list is accepted without effect.
    deleteAttachmentList(nullptr);
}

}  // namespace
