#include "ui/Settings.h"

#include <wx/filefn.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstdio>

namespace {

// Counts the errors the store reports while parsing, instead of showing them.
class CountingLog : public wxLog
{
public:
    int errors = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            ++errors;
    }
};

class SettingsStore : public wxFileConfig
{
public:
    SettingsStore(const wxString& path, bool writable_)
        : wxFileConfig("Keystead", "Vantrel", path, wxString(), wxCONFIG_USE_LOCAL_FILE), writable(writable_)
    {
        if (!writable)
            DisableAutoSave();
    }
    bool writable;
    wxString problem;   // why the store is not written back, for the log
};

} // namespace

wxString SettingsFilePath()
{
    wxString base;
    if (!wxGetEnv("XDG_CONFIG_HOME", &base) || base.empty())
        base = wxFileName::GetHomeDir() + "/.config";
    return base + "/Vantrel/Keystead.conf";
}

std::unique_ptr<wxConfigBase> OpenSettings()
{
    const wxString path = SettingsFilePath();
    bool writable = true;
    wxString problem;
    if (wxFileExists(path))
    {
        // An unreadable file would be read as empty and then overwritten.
        FILE* probe = std::fopen(path.fn_str(), "rb");
        if (probe)
            std::fclose(probe);
        else
        {
            writable = false;
            problem = "Settings file " + path + " cannot be read";
        }
    }
    else
    {
        // Start-up shows no message box: a folder that cannot be made is told
        // in the log window like the other settings problems.
        wxLogNull quiet;
        const wxString folder = wxFileName(path).GetPath();
        if (!wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        {
            writable = false;
            problem = "Settings folder " + folder + " cannot be created";
        }
    }

    CountingLog counter;
    wxLog* previous = wxLog::SetActiveTarget(&counter);
    auto store = std::make_unique<SettingsStore>(path, writable);
    wxLog::SetActiveTarget(previous);
    store->problem = problem;
    if (counter.errors > 0)
    {
        store->writable = false;
        store->problem = "Settings file " + path + " has errors";
        store->DisableAutoSave();
    }
    return store;
}

bool SettingsWritable(const wxConfigBase& config)
{
    auto* store = dynamic_cast<const SettingsStore*>(&config);
    return !store || store->writable;
}

wxString SettingsProblem(const wxConfigBase& config)
{
    auto* store = dynamic_cast<const SettingsStore*>(&config);
    if (!store || store->writable)
        return wxString();
    return store->problem + ": the window position and the recent modules are not saved";
}

void SaveSettings(wxConfigBase& config)
{
    if (SettingsWritable(config))
    {
        wxLogNull quiet;
        config.Flush();
    }
}

wxPoint ReadStartPosition(wxConfigBase& config)
{
    wxLogNull quiet; // a value that is not a number reads as missing, silently
    long x = 0;
    long y = 0;
    if (!config.Read("xpos", &x) || !config.Read("ypos", &y))
        return wxDefaultPosition;
    return wxPoint(x < 0 ? 0 : static_cast<int>(x), y < 0 ? 0 : static_cast<int>(y));
}
