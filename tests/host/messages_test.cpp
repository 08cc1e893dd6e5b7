/*
 * Pins the exact text GetMessage writes into a caller's buffer, for numbers with their own
 * message, for other numbers and for the suite names of message 9998. The tables go through a
 * helper that returns the text as a string, while the last test reuses one buffer across calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "davororuriv.h"

namespace {

std::string message(int number, const char* arg) {
    char buf[512];
    // With no stray zero byte left in the buffer, a text written without its own NUL would come
    // back with extra characters.
    std::memset(buf, 'x', sizeof buf);
    GetMessage(buf, number, arg);
    return buf;
}

struct Case {
    int number;
    const char* arg;
    const char* text;
};

TEST(GetMessage, TextOfEveryNumber) {
    const Case cases[] = {
        {2, "/r/x", "Error: File /r/x not found!"},
        {12, nullptr, "Error: Can not allocate memory!"},
        {13, "/r/x", "Error: Access denied to/r/x!"},
        {9995, "/tmp/.resfile", "Error: Can not open file /tmp/.resfile"},
        {9996, "/r/common/hbainfo", "Error: Can not decrypt the Results File!  --  /r/common/hbainfo"},
        {9997, "tape", "Error: The Driver has changed.\nYou must run all tests again."},
        {9997, nullptr, "Error: The Driver has changed.\nYou must run all tests again."},
        {9999, nullptr, "Error: Can not encrypt the Results File!"},
        {0, nullptr, "Error number 0 received!"},
        {-7, nullptr, "Error number -7 received!"},
        {1, nullptr, "Error number 1 received!"},
        {9994, nullptr, "Error number 9994 received!"},
        {-2147483647 - 1, nullptr, "Error number -2147483648 received!"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(c.number, c.arg), c.text) << c.number;
}

TEST(GetMessage, EveryEndingOfTheConfigurationMessage) {
    const std::string head = "Error: Differences found in your configuration.\nYou must run the ";
    // Suite names match whole and case-sensitively: "TAPE", or "cdrom" with a trailing space,
    // falls through to the Pre-Certification ending.
    const std::pair<const char*, const char*> cases[] = {
        {"cdrom", "CD-ROM test again!"},
        {"tape", "Tape test again!"},
        {"hd", "Hard Disk test again!"},
        {"fdd", "Floppy Disk test again!"},
        {"mtest", "Manual test again!"},
        {"pdiext", "PDI Extensions test again!"},
        {"precert", "Pre-Certification test again!"},
        {"", "Pre-Certification test again!"},
        {"TAPE", "Pre-Certification test again!"},
        {"cdrom ", "Pre-Certification test again!"},
    };
    for (const auto& [suite, ending] : cases) EXPECT_EQ(message(9998, suite), head + ending) << suite;
    // 48 characters up to and including the newline, 17 up to the ending and 29 for the longest
    // ending; the buffer needs one more for the NUL.
    EXPECT_EQ(message(9998, "precert").size(), 94u);
}

TEST(GetMessage, OverwritesALongerEarlierTextFromTheStart) {
    char buf[200];
    GetMessage(buf, 9998, "precert");
    // 31 characters replace 94 here, so the new NUL has to cut off the old tail.
    GetMessage(buf, 12, nullptr);
    EXPECT_STREQ(buf, "Error: Can not allocate memory!");
    GetMessage(buf, 5, nullptr);
    EXPECT_STREQ(buf, "Error number 5 received!");
}

}  // namespace
