#include "frmMain.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "WideText.h"

namespace {

namespace form = byteloom::form;
using byteloom::win32::Utf8;
using byteloom::win32::Wide;

constexpr wchar_t kClassName[] = L"Byteloom.frmMain";
constexpr int kFirstControlId = 100;  // clear of IDOK and IDCANCEL, which dialog keys send
constexpr int kIconId = 1;

// Fixed single border with a caption: no system menu, so no close box, and no minimise or
// maximise box.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;

int Scale(int twips, UINT dpi) { return MulDiv(twips, static_cast<int>(dpi), 1440); }

std::size_t RowOf(const form::Control& control) {
    return static_cast<std::size_t>(&control - form::kControls.data());
}

// The box a label names: the row right under it, when that is a text box.
const form::Control* BoxNamedBy(const form::Control& label) {
    const std::size_t below = RowOf(label) + 1;
    if (label.kind != form::Kind::Label || below == form::kControls.size()) return nullptr;
    const form::Control& box = form::kControls[below];
    return box.kind == form::Kind::TextBox ? &box : nullptr;
}

// The label that names a box, if any.
const form::Control* LabelOf(const form::Control& box) {
    const std::size_t row = RowOf(box);
    if (row == 0 || BoxNamedBy(form::kControls[row - 1]) != &box) return nullptr;
    return &form::kControls[row - 1];
}

// A label's rectangle may reach into the control under it (each label ends 15 twips inside its
// box): the label paints none of what another control covers, so the box's border stays whole at
// every DPI, while the label's rectangle stays the table's.
LRESULT CALLBACK PaintLabel(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                            DWORD_PTR) {
    if (message != WM_PAINT || wParam) return DefSubclassProc(label, message, wParam, lParam);
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(label, &paint);
    RECT own;
    GetWindowRect(label, &own);
    for (HWND other = GetWindow(label, GW_HWNDFIRST); other;
         other = GetWindow(other, GW_HWNDNEXT)) {
        RECT theirs, overlap;
        GetWindowRect(other, &theirs);
        if (other == label || !IsWindowVisible(other) || !IntersectRect(&overlap, &own, &theirs))
            continue;
        OffsetRect(&overlap, -own.left, -own.top);
        ExcludeClipRect(dc, overlap.left, overlap.top, overlap.right, overlap.bottom);
    }
    DefSubclassProc(label, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                    PRF_CLIENT | PRF_ERASEBKGND);
    EndPaint(label, &paint);
    return 0;
}

HWND Create(const form::Control& control, HWND parent, HINSTANCE instance) {
    const wchar_t* windowClass = L"BUTTON";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    const bool centred = control.alignment == form::Alignment::Centre;
    switch (control.kind) {
        case form::Kind::Label:
            windowClass = L"STATIC";
            style |= SS_NOPREFIX | (centred ? SS_CENTER : SS_LEFT);
            break;
        case form::Kind::TextBox:
            windowClass = L"EDIT";
            style |= WS_TABSTOP | ES_AUTOHSCROLL | (centred ? ES_CENTER : ES_LEFT);
            exStyle = WS_EX_CLIENTEDGE;
            break;
        case form::Kind::Button:
            style |= WS_TABSTOP | BS_PUSHBUTTON;
            break;
    }
    const int id = kFirstControlId + static_cast<int>(RowOf(control));
    const HWND handle =
        CreateWindowExW(exStyle, windowClass, Wide(control.text).c_str(), style, 0, 0, 0, 0, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (handle && control.kind == form::Kind::Label) SetWindowSubclass(handle, PaintLabel, 0, 0);
    return handle;
}

// The window's one family. "Microsoft Sans Serif" is the scalable face of the labels' "MS Sans
// Serif", a bitmap font that keeps neither its bold nor its size at a high DPI; where it is
// missing, the family of the desktop's message font.
int CALLBACK NoteFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) {
    // A substitute is listed under its own name, which must not count.
    if (lstrcmpiW(font->lfFaceName, L"Microsoft Sans Serif") == 0)
        *reinterpret_cast<bool*>(found) = true;
    return 1;
}

std::wstring WindowFamily(UINT dpi) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, L"Microsoft Sans Serif", LF_FACESIZE);
    bool found = false;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, NoteFamily, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    if (found) return wanted.lfFaceName;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return metrics.lfMessageFont.lfFaceName;
    return L"MS Shell Dlg 2";
}

// The labels' size, at the window's DPI as the geometry is: the desktop's text size leaves it
// alone, so the texts keep the room the layout gives them.
int FontHeight(UINT dpi) {
    return -MulDiv(static_cast<int>(form::kLabelFont.points * 100), static_cast<int>(dpi), 7200);
}

HFONT WindowFont(const std::wstring& family, int height, bool bold) {
    return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       VARIABLE_PITCH | FF_SWISS, family.c_str());
}

// Whether a control's text, in the font it has, fits inside the control as drawn at dpi.
bool TextFits(HWND control, const form::Control& row, UINT dpi) {
    RECT room;
    GetClientRect(control, &room);
    if (row.kind == form::Kind::Button) {
        // The raised edge and the focus rectangle inside it.
        InflateRect(&room, -GetSystemMetricsForDpi(SM_CXEDGE, dpi) - 1,
                    -GetSystemMetricsForDpi(SM_CYEDGE, dpi) - 1);
    } else if (row.kind == form::Kind::TextBox) {
        const LRESULT margins = SendMessageW(control, EM_GETMARGINS, 0, 0);
        room.left += LOWORD(margins);
        room.right -= HIWORD(margins);
    }
    const std::wstring text = Wide(row.text);
    const HDC dc = GetDC(control);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return extent.cx <= room.right - room.left && metrics.tmHeight <= room.bottom - room.top;
}

void DeleteFont(HFONT font) {
    if (font && font != GetStockObject(DEFAULT_GUI_FONT)) DeleteObject(font);
}

}  // namespace

frmMain::frmMain(HINSTANCE instance) : instance_(instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
    windowClass.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);  // fails harmlessly when a second window registers again

    window_ = CreateWindowExW(kExStyle, kClassName, Wide(form::kCaption).c_str(), kStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, this);
    if (!window_) return;  // Handle() says so, and GetLastError() why
    CreateControls();
    progress_ = std::make_unique<byteloom::win32::AccessibleProgress>(window_, instance_);
    Layout(GetDpiForWindow(window_));
    Form_Load();
}

frmMain::~frmMain() {
    if (window_) DestroyWindow(window_);
    DeleteFont(labelFont_);
    DeleteFont(dialogFont_);
}

void frmMain::CreateControls() {
    // Created in tab order, since the dialog keys follow the order of creation, but each label
    // just before the box it names: a screen reader names an edit box by the static text before
    // it. Labels are no tab stops, so the Tab sequence stays the table's.
    const auto create = [this](const form::Control& control) {
        controls_[RowOf(control)] = Create(control, window_, instance_);
    };
    for (const form::Control* control : form::kTabOrder) {
        if (BoxNamedBy(*control)) continue;  // made with its box
        if (const form::Control* label = LabelOf(*control)) create(*label);
        create(*control);
    }
}

SIZE frmMain::WindowSize(UINT dpi) const {
    RECT frame{0, 0, Scale(form::kClientWidth, dpi), Scale(form::kClientHeight, dpi)};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

void frmMain::Layout(UINT dpi) {
    for (const form::Control& control : form::kControls) {
        const form::Rect& twips = control.twips;
        SetWindowPos(controls_[RowOf(control)], nullptr, Scale(twips.left, dpi),
                     Scale(twips.top, dpi), Scale(twips.width, dpi), Scale(twips.height, dpi),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const HFONT oldLabelFont = labelFont_;
    const HFONT oldDialogFont = dialogFont_;
    const std::wstring family = WindowFamily(dpi);
    // A family wider than the layout was drawn for takes a smaller size, never a clipped text.
    constexpr int kSmallest = -6;
    HFONT triedLabelFont = oldLabelFont;
    HFONT triedDialogFont = oldDialogFont;
    for (int height = FontHeight(dpi);; ++height) {
        labelFont_ = WindowFont(family, height, form::kLabelFont.bold);
        dialogFont_ = WindowFont(family, height, false);
        bool fits = true;
        for (const form::Control& control : form::kControls) {
            const HWND handle = controls_[RowOf(control)];
            SendMessageW(handle, WM_SETFONT,
                         reinterpret_cast<WPARAM>(control.labelFont ? labelFont_ : dialogFont_),
                         TRUE);
            fits = fits && TextFits(handle, control, dpi);
        }
        DeleteFont(triedLabelFont);  // no control holds it any more
        DeleteFont(triedDialogFont);
        if (fits || height >= kSmallest) break;
        triedLabelFont = labelFont_;
        triedDialogFont = dialogFont_;
    }
    FitClientArea(dpi);
}

void frmMain::FitClientArea(UINT dpi) {
    const int width = Scale(form::kClientWidth, dpi);
    const int height = Scale(form::kClientHeight, dpi);
    const SIZE size = WindowSize(dpi);
    SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The frame drawn may differ from the one computed for dpi (a system that keeps the old
    // frame until the window moves); the client area is what must come out exact.
    RECT client, frame;
    GetClientRect(window_, &client);
    if (client.right == width && client.bottom == height) return;
    GetWindowRect(window_, &frame);
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left + width - client.right,
                 frame.bottom - frame.top + height - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void frmMain::Show(int showCommand) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    RECT frame;
    GetWindowRect(window_, &frame);
    SetWindowPos(window_, nullptr,
                 work.left + (work.right - work.left - (frame.right - frame.left)) / 2,
                 work.top + (work.bottom - work.top - (frame.bottom - frame.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
    SetFocus(Control(form::kFirstFocus.name));
}

void frmMain::Dispatch(MSG& message) {
    // Return and keypad Enter press the focused button, as Space does.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
        const HWND focus = GetFocus();
        for (const form::Control& control : form::kControls) {
            if (control.kind != form::Kind::Button || controls_[RowOf(control)] != focus) continue;
            SendMessageW(window_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                         reinterpret_cast<LPARAM>(focus));
            return;
        }
    }
    if (window_ && IsDialogMessageW(window_, &message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

HWND frmMain::Control(std::string_view name) const {
    const std::size_t row = form::IndexOf(name);
    return row < controls_.size() ? controls_[row] : nullptr;
}

std::string frmMain::TextOf(std::string_view name) const {
    const HWND control = Control(name);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
}

std::string frmMain::FilenameText() const { return TextOf("txtFilename"); }

std::string frmMain::FileSizeText() const { return TextOf("txtFileSize"); }

void frmMain::ShowMessage(const std::string& text, const std::string& title) {
    MessageBoxW(window_, Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_APPLMODAL);
}

void frmMain::SetCaption(const std::string& caption) {
    progress_->CaptionSet(caption);
    SetWindowTextW(window_, Wide(caption).c_str());
}

void frmMain::BuildStarted() { progress_->BuildStarted(); }

void frmMain::ShowProgress(std::int32_t percent) {
    taskbar_.Show(percent);
    progress_->ShowProgress(percent);
}

void frmMain::ProgressEnded() {
    taskbar_.Ended();
    progress_->ProgressEnded();
}

bool frmMain::ProcessEvents() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));  // for the outer loop
            return false;
        }
        Dispatch(message);
    }
    return !commands_.Closing();
}

std::filesystem::path frmMain::ExecutableFolder() const {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size())
            return std::filesystem::path(std::wstring(path.data(), length)).parent_path();
        path.resize(path.size() * 2);  // a long path: try again with room for it
    }
}

void frmMain::Form_Load() { SetWindowTextW(window_, Wide(form::kCaption).c_str()); }

void frmMain::Click(form::Command command) {
    if (commands_.Click(command)) SendMessageW(window_, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK frmMain::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<frmMain*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<frmMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    const LRESULT result = self->Handle(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return result;
}

LRESULT frmMain::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    taskbar_.Notice(window, message);
    switch (message) {
        case WM_COMMAND: {
            const int row = LOWORD(wParam) - kFirstControlId;
            if (HIWORD(wParam) == BN_CLICKED && row >= 0 &&
                row < static_cast<int>(form::kControls.size())) {
                Click(form::kControls[static_cast<std::size_t>(row)].command);
            }
            return 0;
        }
        case WM_ACTIVATE:
            // As a dialog does: the focus comes back to where it was.
            if (LOWORD(wParam) == WA_INACTIVE) {
                lastFocus_ = GetFocus();
            } else if (lastFocus_ && IsChild(window_, lastFocus_)) {
                SetFocus(lastFocus_);
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            Layout(HIWORD(wParam));
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            // During a build the window goes at once; it closes, and the program ends, once the
            // build has stopped, its writes in flight are back and its file is removed.
            if (commands_.CloseRequested()) {
                DestroyWindow(window_);
            } else {
                ShowWindow(window_, SW_HIDE);
            }
            return 0;
        case WM_QUERYENDSESSION:
            // Only a build with its file open holds the session, and it goes on building: the
            // session may yet go on. An "Error" box alone ends with the program.
            if (commands_.SessionMayEnd()) return TRUE;
            ShutdownBlockReasonCreate(window, L"Building a file; ending now removes it unfinished");
            return FALSE;
        case WM_ENDSESSION:
            if (!wParam) {  // the session goes on, and so does the build
                ShutdownBlockReasonDestroy(window);
                return 0;
            }
            // The process may be ended as soon as this returns, so the build's file goes first;
            // the build stops at the end of the pass of events it is in. Its box, if any, closes
            // with the window.
            commands_.SessionEnds();
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
