#include "objects/ObjectFilter.h"

#include "objects/ObjectItemData.h"

namespace {

// The text in lower case, as UTF-8. Lines are mostly ASCII, lowered here
// byte by byte; the toolkit lowers any other text.
std::string Lower(const wxString& text)
{
    std::string utf8 = text.utf8_string();
    for (char& c : utf8)
    {
        if (static_cast<unsigned char>(c) >= 0x80)
            return text.Lower().utf8_string();
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return utf8;
}

} // namespace

ObjectTreeFilter::ObjectTreeFilter(wxTreeCtrl* tree_) : tree(tree_)
{
}

ObjectTreeFilter::~ObjectTreeFilter() = default;

void ObjectTreeFilter::Reset()
{
    folders.clear();
    where.clear();
    indexed = false;
}

// Notes every object node of the tree as it is now: the children of the
// folders that carry item data (a folder's error lines carry none).
void ObjectTreeFilter::Index()
{
    if (indexed)
        return;
    indexed = true;
    const wxTreeItemId root = tree->GetRootItem();
    if (!root.IsOk())
        return;
    wxTreeItemIdValue folderCookie;
    for (wxTreeItemId folder = tree->GetFirstChild(root, folderCookie); folder.IsOk();
         folder = tree->GetNextChild(root, folderCookie))
    {
        Folder listed;
        listed.folder = folder;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = tree->GetFirstChild(folder, cookie); node.IsOk();
             node = tree->GetNextChild(folder, cookie))
        {
            wxTreeItemData* data = tree->GetItemData(node);
            if (!data)
                continue;
            Entry entry;
            entry.data = data;
            entry.node = node;
            where[data] = {folders.size(), listed.entries.size()};
            listed.entries.push_back(std::move(entry));
        }
        listed.shown = listed.alive = listed.entries.size();
        folders.push_back(std::move(listed));
    }
}

ObjectTreeFilter::Entry* ObjectTreeFilter::EntryOf(const wxTreeItemId& object)
{
    if (!object.IsOk())
        return nullptr;
    const auto found = where.find(tree->GetItemData(object));
    if (found == where.end())
        return nullptr;
    return &folders[found->second.first].entries[found->second.second];
}

const std::string& ObjectTreeFilter::Text(Entry& entry)
{
    if (entry.textKnown)
        return entry.text;
    wxString text;
    if (entry.node.IsOk())
        text = tree->GetItemText(entry.node);
    else
        text = entry.kept->text;
    text += '\n';
    // The lines: those kept here, or those in the tree.
    if (entry.kept)
    {
        const std::vector<Node>* level = &entry.kept->children;
        std::vector<const std::vector<Node>*> pending{level};
        while (!pending.empty())
        {
            level = pending.back();
            pending.pop_back();
            for (const Node& line : *level)
            {
                text += line.text;
                text += '\n';
                if (!line.children.empty())
                    pending.push_back(&line.children);
            }
        }
    }
    else
    {
        std::vector<wxTreeItemId> pending{entry.node};
        while (!pending.empty())
        {
            const wxTreeItemId parent = pending.back();
            pending.pop_back();
            wxTreeItemIdValue cookie;
            for (wxTreeItemId line = tree->GetFirstChild(parent, cookie); line.IsOk();
                 line = tree->GetNextChild(parent, cookie))
            {
                text += tree->GetItemText(line);
                text += '\n';
                if (tree->ItemHasChildren(line))
                    pending.push_back(line);
            }
        }
    }
    entry.text = Lower(text);
    entry.textKnown = true;
    return entry.text;
}

// Copies the item's text, image and weight into `into` and moves its item
// data there (the item itself stays, without data).
void ObjectTreeFilter::Keep(const wxTreeItemId& item, Node& into)
{
    into.text = tree->GetItemText(item);
    into.image = tree->GetItemImage(item);
    into.bold = tree->IsBold(item);
    into.data.reset(tree->GetItemData(item));
    tree->SetItemData(item, nullptr);
}

// Moves the node's lines (and theirs), with their item data, out of the tree
// into `into`.
void ObjectTreeFilter::Take(const wxTreeItemId& item, Node& into)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId line = tree->GetFirstChild(item, cookie); line.IsOk(); line = tree->GetNextChild(item, cookie))
    {
        Node kept;
        Keep(line, kept);
        if (tree->ItemHasChildren(line))
            Take(line, kept);
        into.children.push_back(std::move(kept));
    }
}

// Moves a shown object's node and lines, with their item data, here; the
// node itself stays in the tree for the caller to delete.
wxTreeItemId ObjectTreeFilter::Detach(Entry& entry)
{
    if (!entry.kept)
    {
        entry.kept = std::make_unique<Node>();
        Take(entry.node, *entry.kept);
    }
    Keep(entry.node, *entry.kept);
    const wxTreeItemId node = entry.node;
    entry.node = wxTreeItemId();
    return node;
}

void ObjectTreeFilter::Hide(Entry& entry)
{
    tree->Delete(Detach(entry));
}

// Puts a hidden object back at `position` in its folder, its lines still kept
// here. By position: inserting after a given node looks for that node among
// all the folder's nodes first.
void ObjectTreeFilter::Show(Folder& folder, Entry& entry, size_t position)
{
    Node& kept = *entry.kept;
    wxTreeItemData* data = kept.data.release();
    entry.node = tree->InsertItem(folder.folder, position, kept.text, kept.image, -1, data);
    if (kept.bold)
        tree->SetItemBold(entry.node);
    if (!kept.children.empty())
        tree->SetItemHasChildren(entry.node, true);
    else
        entry.kept.reset();
}

void ObjectTreeFilter::PutBack(const wxTreeItemId& parent, Node& node)
{
    for (Node& line : node.children)
    {
        const wxTreeItemId item = tree->AppendItem(parent, line.text, line.image, -1, line.data.release());
        if (line.bold)
            tree->SetItemBold(item);
        if (!line.children.empty())
            PutBack(item, line);
    }
}

void ObjectTreeFilter::RestoreLines(const wxTreeItemId& object)
{
    Entry* entry = EntryOf(object);
    if (!entry || !entry->kept || !entry->node.IsOk())
        return;
    std::unique_ptr<Node> kept = std::move(entry->kept);
    PutBack(entry->node, *kept);
}

bool ObjectTreeFilter::LinesKept(const wxTreeItemId& item) const
{
    if (!item.IsOk())
        return false;
    const auto found = where.find(tree->GetItemData(item));
    return found != where.end() && folders[found->second.first].entries[found->second.second].kept != nullptr;
}

void ObjectTreeFilter::Prepare()
{
    Index();
    for (Folder& folder : folders)
        for (Entry& entry : folder.entries)
            if (entry.data)
                Text(entry);
}

void ObjectTreeFilter::Apply(const wxString& text)
{
    pattern = Lower(text);
    if (pattern.empty() && !indexed)
        return;
    Index();
    // A selection that is going away goes first, so that the tree does not
    // move it from node to node as they leave.
    wxTreeItemId selectedObject = tree->GetSelection();
    while (selectedObject.IsOk() && !where.count(tree->GetItemData(selectedObject)))
        selectedObject = tree->GetItemParent(selectedObject);
    tree->Freeze();
    std::vector<char> match;
    for (Folder& folder : folders)
    {
        match.assign(folder.entries.size(), 0);
        size_t staying = 0;
        size_t leaving = 0;
        for (size_t i = 0; i < folder.entries.size(); ++i)
        {
            Entry& entry = folder.entries[i];
            if (!entry.data)
                continue;
            match[i] = pattern.empty() || Text(entry).find(pattern) != std::string::npos;
            if (entry.node.IsOk())
                ++(match[i] ? staying : leaving);
            if (!match[i] && entry.node == selectedObject && selectedObject.IsOk())
            {
                tree->Unselect();
                selectedObject = wxTreeItemId();
            }
        }
        if (leaving > 0 && staying == 0)
            HideAll(folder);
        folder.shown = 0;
        for (size_t i = 0; i < folder.entries.size(); ++i)
        {
            Entry& entry = folder.entries[i];
            if (!entry.data)
                continue;
            if (match[i])
            {
                // The objects come before the folder's error lines: the
                // shown ones so far are the nodes before this one.
                if (!entry.node.IsOk())
                    Show(folder, entry, folder.shown);
                ++folder.shown;
            }
            else if (entry.node.IsOk())
            {
                Hide(entry);
            }
        }
        Relabel(folder);
    }
    tree->Thaw();
}

// Hides every object of the folder at once: one node at a time, removing
// each from a long list of siblings would cost time in proportion to the
// list. The folder's other lines (its errors) are put back after.
void ObjectTreeFilter::HideAll(Folder& folder)
{
    // The error lines are the children without item data.
    Node others;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId line = tree->GetFirstChild(folder.folder, cookie); line.IsOk();
         line = tree->GetNextChild(folder.folder, cookie))
    {
        if (tree->GetItemData(line))
            continue;
        Node kept;
        Keep(line, kept);
        others.children.push_back(std::move(kept));
    }
    for (Entry& entry : folder.entries)
        if (entry.data && entry.node.IsOk())
            Detach(entry);
    tree->DeleteChildren(folder.folder);
    PutBack(folder.folder, others);
}

void ObjectTreeFilter::Relabel(const Folder& folder)
{
    auto* data = dynamic_cast<CObjectFolder*>(tree->GetItemData(folder.folder));
    if (data)
        tree->SetItemText(folder.folder, FolderText(folder.folder, data->label));
}

wxString ObjectTreeFilter::FolderText(const wxTreeItemId& folder, const wxString& label) const
{
    if (!Active())
        return label;
    for (const Folder& listed : folders)
        if (listed.folder == folder)
            return label + wxString::Format(" (%zu of %zu shown)", listed.shown, listed.alive);
    return label;
}

void ObjectTreeFilter::Forget(const wxTreeItemId& object)
{
    if (!object.IsOk())
        return;
    const auto found = where.find(tree->GetItemData(object));
    if (found == where.end())
        return;
    Folder& folder = folders[found->second.first];
    Entry& entry = folder.entries[found->second.second];
    if (entry.node.IsOk())
        --folder.shown;
    --folder.alive;
    entry = Entry();
    where.erase(found);
}

void ObjectTreeFilter::Changed(const wxTreeItemId& object)
{
    if (Entry* entry = EntryOf(object))
        entry->textKnown = false;
}
