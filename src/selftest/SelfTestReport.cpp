// The self-test report as Markdown (to read, or attach to a bug report) and as
// JSON (to compare two runs or two versions of a module).
#include "selftest/SelfTest.h"

#include <cstdio>

namespace
{
// A table cell: a vertical bar or line break would end it.
std::string Cell(const std::string& text)
{
    // "a|b" becomes "a\|b"; '\r' and '\n' each become one blank, so a "\r\n" leaves two.
    std::string out;
    for (char c : text)
    {
        if (c == '|')
            out += "\\|";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// Returns the text as a JSON string, quotes included. The loop variable is unsigned because UTF-8
// bytes from 0x80 up could otherwise be negative, fall under the 0x20 test and be escaped; this
// way they pass through unchanged.
std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
            {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            }
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Keeps three decimals, so 1.5 reads "1.500" and times line up between runs.
std::string Milliseconds(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

// Drops leading blanks only, such as the one the mechanism flags begin with. The npos test is
// needed because substr would throw on a text that is empty or all blanks.
std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin);
}
} // namespace

std::string SelfTestReport::Markdown() const
{
    std::string md = "# PKCS#11 module self-test\n\n";
    // A Markdown table needs a header row, so this one gets empty header cells.
    md += "| | |\n|---|---|\n";
    md += "| Module | " + Cell(manufacturer) + " — " + Cell(libraryDescription) + " |\n";
    md += "| Cryptoki version | " + cryptokiVersion + " |\n";
    md += "| Library version | " + libraryVersion + " |\n";
    md += "| Slot | " + std::to_string(slot) + " |\n";
    md += "| Token | " + Cell(tokenLabel) + " (" + Cell(tokenManufacturer) + ", " + Cell(tokenModel) + ", serial " +
          Cell(tokenSerial) + ") |\n";
    md += "| Token flags | " + Cell(tokenFlags) + " |\n\n";

    md += "## Summary\n\n";
    // This sentence stands outside any table, so the error goes in without Cell().
    if (!error.empty())
        md += "The self-test could not run: " + error + ".\n\n";
    md += std::to_string(checks.size()) + " checks: " + std::to_string(Count(CheckResult::Passed)) + " passed, " +
          std::to_string(Count(CheckResult::Failed)) + " failed, " +
          std::to_string(Count(CheckResult::NotSupported)) + " not supported, " +
          std::to_string(Count(CheckResult::Skipped)) + " skipped.";
    if (cancelled)
        md += " Cancelled before the end.";
    // A count that was not taken keeps its initial -1 and is printed that way.
    md += "\n\nObjects the session sees: " + std::to_string(objectsBefore) + " before, " +
          std::to_string(objectsAfter) + " after.\n\n";

    md += "## Mechanisms\n\n| Mechanism | Min key size | Max key size | Flags |\n|---|---|---|---|\n";
    for (const SelfTestMechanism& m : mechanisms)
    {
        // Without mechanism information the sizes mean nothing, so their cells stay blank and the
        // flags column carries the error instead.
        if (!m.infoError.empty())
            md += "| " + m.name + " | | | " + Cell(m.infoError) + " |\n";
        else
            md += "| " + m.name + " | " + std::to_string(m.minKeySize) + " | " + std::to_string(m.maxKeySize) +
                  " | " + Cell(Trimmed(m.flags)) + " |\n";
    }

    md += "\n## Checks\n\n| Result | Mechanism | Check | Time (ms) | Details |\n|---|---|---|---|---|\n";
    // Starting from a std::string makes each + join strings, as two character pointers cannot be
    // added. A check tied to no mechanism shows "-".
    for (const SelfTestCheck& c : checks)
        md += std::string("| ") + CheckResultText(c.result) + " | " + (c.mechanism.empty() ? "-" : c.mechanism) +
              " | " + Cell(c.name) + " | " + Milliseconds(c.milliseconds) + " | " + Cell(c.detail) + " |\n";

    // The heading waits for the first failure that has bytes to show, so other runs get no empty
    // section. A failure with neither value appears only in the table above.
    bool heading = false;
    for (const SelfTestCheck& c : checks)
    {
        if (c.result != CheckResult::Failed || (c.expected.empty() && c.actual.empty()))
            continue;
        if (!heading)
        {
            md += "\n## Failed comparisons\n";
            heading = true;
        }
        md += "\n### " + (c.mechanism.empty() ? std::string("-") : c.mechanism) + ": " + c.name + "\n\n" + c.detail +
              "\n\n- expected: `" + c.expected + "`\n- actual: `" + c.actual + "`\n";
    }
    return md;
}

// Inside the class this member's name hides the quoting helper, which is why the helper is called
// as ::Json. Strings must go through it; numbers and true or false are written bare.
std::string SelfTestReport::Json() const
{
    std::string j = "{\n";
    j += "  \"module\": {\"manufacturer\": " + ::Json(manufacturer) + ", \"description\": " +
         ::Json(libraryDescription) + ", \"cryptokiVersion\": " + ::Json(cryptokiVersion) +
         ", \"libraryVersion\": " + ::Json(libraryVersion) + "},\n";
    j += "  \"token\": {\"slot\": " + std::to_string(slot) + ", \"label\": " + ::Json(tokenLabel) +
         ", \"manufacturer\": " + ::Json(tokenManufacturer) + ", \"model\": " + ::Json(tokenModel) +
         ", \"serial\": " + ::Json(tokenSerial) + ", \"flags\": " + ::Json(tokenFlags) + "},\n";
    j += "  \"mechanisms\": [";
    for (size_t i = 0; i < mechanisms.size(); ++i)
    {
        const SelfTestMechanism& m = mechanisms[i];
        // The comma goes before each entry except the first, since JSON allows none after the
        // last. An empty list then needs no special case.
        j += std::string(i ? "," : "") + "\n    {\"name\": " + ::Json(m.name) + ", \"type\": " + std::to_string(m.type) +
             ", \"minKeySize\": " + std::to_string(m.minKeySize) + ", \"maxKeySize\": " +
             std::to_string(m.maxKeySize) + ", \"flags\": " + ::Json(Trimmed(m.flags));
        // The sizes are written even when the mechanism information failed, so a reader of the
        // JSON should look for this key before using them.
        if (!m.infoError.empty())
            j += ", \"error\": " + ::Json(m.infoError);
        j += "}";
    }
    j += "\n  ],\n  \"checks\": [";
    for (size_t i = 0; i < checks.size(); ++i)
    {
        const SelfTestCheck& c = checks[i];
        j += std::string(i ? "," : "") + "\n    {\"mechanism\": " + ::Json(c.mechanism) + ", \"check\": " +
             ::Json(c.name) + ", \"result\": " + ::Json(CheckResultText(c.result)) +
             ", \"milliseconds\": " + Milliseconds(c.milliseconds);
        if (!c.detail.empty())
            j += ", \"detail\": " + ::Json(c.detail);
        // The two come as a pair: when only one side has bytes, the other is still written, as an
        // empty string.
        if (!c.expected.empty() || !c.actual.empty())
            j += ", \"expected\": " + ::Json(c.expected) + ", \"actual\": " + ::Json(c.actual);
        j += "}";
    }
    j += "\n  ],\n  \"summary\": {\"checks\": " + std::to_string(checks.size()) +
         ", \"passed\": " + std::to_string(Count(CheckResult::Passed)) +
         ", \"failed\": " + std::to_string(Count(CheckResult::Failed)) +
         ", \"notSupported\": " + std::to_string(Count(CheckResult::NotSupported)) +
         ", \"skipped\": " + std::to_string(Count(CheckResult::Skipped)) +
         ", \"cancelled\": " + (cancelled ? "true" : "false") +
         ", \"objectsBefore\": " + std::to_string(objectsBefore) +
         ", \"objectsAfter\": " + std::to_string(objectsAfter);
    // This key tells a run that could not start from one that found nothing to check.
    if (!error.empty())
        j += ", \"error\": " + ::Json(error);
    j += "}\n}\n";
    return j;
}
