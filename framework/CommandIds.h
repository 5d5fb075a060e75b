#pragma once

// Command ids of menus, tool bar and accelerators. The numbers are kept as the program
// has always used them: they key the actions of the window and the document's handlers.

namespace cmd {

inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE_AS = 57604;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_EDIT_COPY = 57634;
inline constexpr int ID_EDIT_CUT = 57635;
inline constexpr int ID_EDIT_PASTE = 57637;
inline constexpr int ID_EDIT_UNDO = 57643;
inline constexpr int ID_EDIT_REDO = 57644;
inline constexpr int ID_EDGE_COLOR = 32779;
inline constexpr int ID_SHAPE_RECTANGLE = 32782;
inline constexpr int ID_SHAPE_ELLIPSE = 32783;

} // namespace cmd

// What an update handler says about a command: whether it can be chosen now, and whether
// it carries the radio mark of a group of exclusive choices.
struct CCmdUI {
    bool enabled = false;
    bool radio = false;

    void Enable(bool on) { enabled = on; }
    void SetRadio(bool on) { radio = on; }
};

// Something that handles commands: OnCommand runs one and says whether it was handled;
// OnUpdateCommandUI fills in the state of one and says whether it knows the command.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    virtual bool OnCommand(int id) = 0;
    virtual bool OnUpdateCommandUI(int id, CCmdUI& ui) = 0;
};
