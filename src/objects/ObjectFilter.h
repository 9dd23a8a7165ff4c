// The object tree's filter: keeps only the object nodes whose text or lines
// contain a given text, and shows every object again when the text is emptied,
// without asking the module anything.
//
// The tree control cannot hide a node: a filtered-out object leaves the tree,
// its node's text, image and item data and those of its lines kept here. An
// object that comes back is put back without its lines, which follow when its
// node is first opened (or when the browser needs them): putting thousands of
// objects back with all their lines takes longer than a keystroke may.
#pragma once

#include <wx/string.h>
#include <wx/treectrl.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class ObjectTreeFilter
{
public:
    explicit ObjectTreeFilter(wxTreeCtrl* tree);
    ~ObjectTreeFilter();
    ObjectTreeFilter(const ObjectTreeFilter&) = delete;
    ObjectTreeFilter& operator=(const ObjectTreeFilter&) = delete;

    // Shows only the objects whose node or lines contain `text`, ignoring
    // case; every object for "". The folders' labels say how many show.
    void Apply(const wxString& text);
    bool Active() const { return !pattern.empty(); }
    // Reads every object's text now (the user is about to type), so that the
    // first keystroke does not wait for it.
    void Prepare();

    // Forgets every object: the tree is being emptied. What is kept here of
    // hidden objects goes with it.
    void Reset();

    // Puts the lines of an object node back under it when they are kept here.
    void RestoreLines(const wxTreeItemId& object);
    // True when `item` is an object node whose lines are kept here.
    bool LinesKept(const wxTreeItemId& item) const;

    // The object node is leaving the tree for good (its object destroyed).
    void Forget(const wxTreeItemId& object);
    // The object node's text or one of its lines changed: the next filter
    // looks at them again.
    void Changed(const wxTreeItemId& object);

    // A folder's label while a filter is on: `label` and " (3 of 12 shown)";
    // `label` alone otherwise.
    wxString FolderText(const wxTreeItemId& folder, const wxString& label) const;

private:
    struct Node
    {
        wxString text;
        int image = -1;
        bool bold = false;
        std::unique_ptr<wxTreeItemData> data;
        std::vector<Node> children;
    };
    struct Entry
    {
        wxTreeItemData* data = nullptr;      // the object node's; nullptr once forgotten
        wxTreeItemId node;                   // while the object shows
        std::unique_ptr<Node> kept;          // the node while hidden; its lines while not in the tree
        std::string text;                    // node and lines, lower case, UTF-8
        bool textKnown = false;
    };
    struct Folder
    {
        wxTreeItemId folder;
        std::vector<Entry> entries;
        size_t shown = 0;
        size_t alive = 0;
    };

    void Index();
    Entry* EntryOf(const wxTreeItemId& object);
    const std::string& Text(Entry& entry);
    void Keep(const wxTreeItemId& item, Node& into);
    void Take(const wxTreeItemId& item, Node& into);
    wxTreeItemId Detach(Entry& entry);
    void Hide(Entry& entry);
    void HideAll(Folder& folder);
    void Show(Folder& folder, Entry& entry, size_t position);
    void PutBack(const wxTreeItemId& parent, Node& node);
    void Relabel(const Folder& folder);

    wxTreeCtrl* tree;
    std::string pattern;     // lower case, UTF-8; empty: no filter
    bool indexed = false;
    std::vector<Folder> folders;
    std::unordered_map<const wxTreeItemData*, std::pair<size_t, size_t>> where;   // object data -> folder, entry
};
