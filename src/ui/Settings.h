// The per-user settings store: window position and recent modules, kept in
// $XDG_CONFIG_HOME/Vantrel/Keystead.conf (vendor "Vantrel", application "Keystead").
#pragma once

#include <memory>
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxConfigBase;

// Path of the settings file for the current user.
wxString SettingsFilePath();

// Opens the store. A file that exists but cannot be read or parsed cleanly is
// left untouched: the store then starts from what could be read and is never
// written back, so nothing it held is lost.
std::unique_ptr<wxConfigBase> OpenSettings();

// True when the store may be written (see OpenSettings).
bool SettingsWritable(const wxConfigBase& config);

// Why the store is not written back ("" when it is), as one line for the log.
wxString SettingsProblem(const wxConfigBase& config);

// Writes pending changes to disk when the store may be written.
void SaveSettings(wxConfigBase& config);

// Start position: (xpos, ypos) with negatives read as 0 when both values read
// as integers, otherwise wxDefaultPosition (the window then opens centred).
wxPoint ReadStartPosition(wxConfigBase& config);
