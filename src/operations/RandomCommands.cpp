/*
 * Seeds the token's random generator from hex input, and generates random bytes either for the
 * result field or straight into a file. Both commands need a current session and report failures
 * in a message box. Generation first drops the previous result, and it fills lastRandom again only
 * once everything has succeeded, so saving later can't pick up bytes of a failed or cancelled run.
 * Saving works from lastRandom, not from the text in the field, which may be a shortened form.
 */
#include "operations/RandomCommands.h"

#include "cryptoki/CryptokiObject.h"
#include "operations/HexInput.h"
#include "operations/HexResult.h"
#include "operations/RandomPage.h"
#include "sessions/SessionData.h"
#include "common/BusyCursor.h"
#include "common/FileWrite.h"
#include "common/FrameServices.h"
#include "common/Prompts.h"
#include "vocab/Names.h"
#include "vocab/NumberText.h"

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

void RandomCommands::OnSeedRandom(wxCommandEvent&)
{
    CSessionsListItemData* session = RequireModuleAndSession(frame);
    if (!session)
        return;
    wxWindow* parent = frame.Window();
    BusyCursor busy;

    std::vector<CK_BYTE> seed;
    // The three messages are for empty input, an odd number of digits and a character that isn't
    // hex; on failure the token is not called.
    if (!ReadHexInput(parent, page.seedText->GetValue(), spacesOnly,
                      {"No random seed value entered",
                       "Number of hex character in the random seed field must be event",
                       "Invalid hex character(s) found on the random seed field"},
                      seed))
        return;
    const CK_RV rv = frame.Cryptoki().C_SeedRandom(session->sessionHandle, seed.data(), seed.size());
    if (rv != CKR_OK)
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while seeding random");
}

bool RandomCommands::ChooseTargetFile(wxString& path)
{
    FileRequest request;
    request.message = "Choose the file to save the random bytes in";
    request.wildcard = "All files (*)|*";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    return CurrentPrompts().ChooseFile(frame.Window(), request, path);
}

void RandomCommands::OnGenerateRandom(wxCommandEvent&)
{
    CSessionsListItemData* session = RequireModuleAndSession(frame);
    if (!session)
        return;
    wxWindow* parent = frame.Window();

    uint64_t length = 0;
    // The upper bound of 4294967295 keeps the length within 32 bits. A rejected length returns
    // before the clearing below, so the earlier result stays on screen and can still be saved.
    if (!ParseDecimal(page.lengthText->GetValue(), 0, UINT32_MAX, length))
    {
        ShowError(parent, "Invalid value found on the random length field");
        return;
    }
    // Field and kept bytes are cleared together so that they never disagree. A length of 0
    // therefore just empties both, and cancelling the file dialog also leaves them empty.
    page.randomResult->Clear();
    lastRandom.Release();
    if (length == 0)
        return;

    const bool fileOnly = page.saveInFileOnlyCheck->GetValue();
    wxString path;
    if (fileOnly && !ChooseTargetFile(path))
        return;

    BusyCursor busy;
    const wxString noMemory = "Failed to allocated sufficient memory for the given random length.\n"
                              "Please use a lower number";
    // Bytes for the field are kept whole in memory, for "Save to file".
    if (!fileOnly && length > maxRandomShown)
    {
        ShowError(parent, noMemory);
        return;
    }
    // A file receives the bytes in pieces of at most maxRandomShown, so that no
    // length the field accepts needs more memory than that.
    SecureBytes bytes;
    try
    {
        // The length is not 0 here, so the buffer holds at least one byte and the loop below
        // advances on each pass.
        bytes = SecureBytes(static_cast<size_t>(std::min<uint64_t>(length, maxRandomShown)));
    }
    catch (const std::bad_alloc&)
    {
        ShowError(parent, noMemory);
        return;
    }

    std::FILE* file = nullptr;
    // The file is opened only after the buffer exists, because "wb" empties an existing file and a
    // lack of memory should not cost the user its content. From here on, a non-null file also
    // marks file mode.
    if (fileOnly && !(file = std::fopen(path.fn_str(), "wb")))
    {
        ShowError(parent, "Failed to write the random bytes to the file");
        return;
    }
    bool written = true;
    for (uint64_t remaining = length; remaining > 0;)
    {
        // If the limit were 1000, a length of 2500 would give pieces of 1000, 1000 and 500, each
        // overwriting the one before in the same buffer. Without a file the length is within the
        // limit, so one pass fills the whole buffer.
        const CK_ULONG piece = static_cast<CK_ULONG>(std::min<uint64_t>(remaining, bytes.size()));
        const CK_RV rv = frame.Cryptoki().C_GenerateRandom(session->sessionHandle, bytes.data(), piece);
        if (rv != CKR_OK)
        {
            if (file)
                std::fclose(file);
            ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while generating random bytes");
            return;
        }
        if (file)
            written = written && std::fwrite(bytes.data(), 1, piece, file) == piece;
        remaining -= piece;
    }

    if (file)
    {
        // fclose comes first in the expression so that it runs even after a failed write. Its own
        // result counts too, since buffered bytes may reach the disk only at this point.
        written = std::fclose(file) == 0 && written;
        if (!written)
        {
            ShowError(parent, "Failed to write the random bytes to the file");
            return;
        }
        // Only bytes generated in one piece can be saved again.
        if (length <= maxRandomShown)
            lastRandom = std::move(bytes);
        return;
    }
    try
    {
        page.randomResult->ChangeValue(
            HexResultText(bytes.data(), bytes.size(), "\"Save to file\" writes all of them to a file.").text);
    }
    catch (const std::bad_alloc&)
    {
        ShowError(parent, noMemory);
        return;
    }
    // Moved last, because building the text reads the bytes and may run out of memory, in which
    // case nothing is kept.
    lastRandom = std::move(bytes);
}

void RandomCommands::OnSaveRandomToFile(wxCommandEvent&)
{
    wxWindow* parent = frame.Window();
    if (lastRandom.empty())
    {
        ShowWarning(parent, "No random bytes to save");
        return;
    }
    wxString path;
    if (!ChooseTargetFile(path))
        return;
    BusyCursor busy;
    if (!WriteWholeFile(path, lastRandom.data(), lastRandom.size()))
        ShowError(parent, "Failed to write the random bytes to the file");
}
