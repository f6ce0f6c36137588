#include "AccessibleProgress.h"

// oleacc.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <oleacc.h>
// clang-format on

#include <string>

namespace byteloom::win32 {

constexpr wchar_t kClassName[] = L"Byteloom.Progress";

// The child window's client object. Clients may hold it after the window has gone; it then
// answers that it is no longer connected.
//
// Built with MinGW, IID_IAccessible resolves to a thunk that every call refuses; __uuidof gives
// the interface's real id.
class ProgressObject final : public IAccessible {
public:
    explicit ProgressObject(HWND child) : child_(child) {}

    void Disconnect() { child_ = nullptr; }
    void SetValue(int percent) { percent_ = percent; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (!object) return E_POINTER;
        if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch: clients call IAccessible directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (!parent) return E_POINTER;
        *parent = nullptr;
        if (!child_) return CO_E_OBJNOTCONNECTED;
        return AccessibleObjectFromWindow(child_, static_cast<DWORD>(OBJID_WINDOW),
                                          __uuidof(IDispatch), reinterpret_cast<void**>(parent));
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override {
        if (!child) return E_POINTER;
        *child = nullptr;
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        return Text(child, name, L"Progress");
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return Text(child, value, std::to_wstring(percent_) + L"%");
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return None(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        return Number(child, role, ROLE_SYSTEM_PROGRESSBAR);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return Number(child, state, STATE_SYSTEM_READONLY);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
        return None(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        if (!file || !topic) return E_POINTER;
        *file = nullptr;
        *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
        return None(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override { return Empty(focus); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        return Empty(selection);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override {
        return None(child, text);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return DISP_E_MEMBERNOTFOUND; }
    // The window's client area: a screen reader passes over an object of no size.
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) override {
        if (!left || !top || !width || !height) return E_POINTER;
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!child_) return CO_E_OBJNOTCONNECTED;
        const HWND window = GetParent(child_);
        RECT client;
        GetClientRect(window, &client);
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
        *left = client.left;
        *top = client.top;
        *width = client.right - client.left;
        *height = client.bottom - client.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT* end) override {
        return Empty(end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long, long, VARIANT* child) override {
        return Empty(child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) override { return DISP_E_MEMBERNOTFOUND; }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ~ProgressObject() = default;

    static bool IsSelf(const VARIANT& child) {
        return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
    }
    HRESULT Text(const VARIANT& child, BSTR* out, const std::wstring& text) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!child_) return CO_E_OBJNOTCONNECTED;
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT None(const VARIANT& child, BSTR* out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return IsSelf(child) ? S_FALSE : E_INVALIDARG;
    }
    HRESULT Number(const VARIANT& child, VARIANT* out, long number) const {
        if (!out) return E_POINTER;
        VariantInit(out);
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!child_) return CO_E_OBJNOTCONNECTED;
        out->vt = VT_I4;
        out->lVal = number;
        return S_OK;
    }
    static HRESULT Empty(VARIANT* out) {
        if (!out) return E_POINTER;
        VariantInit(out);
        return S_FALSE;
    }

    LONG references_ = 1;
    HWND child_;
    int percent_ = 0;
};

AccessibleProgress::AccessibleProgress(HWND window, HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);  // fails harmlessly when a second window registers again
    child_ = CreateWindowExW(0, kClassName, L"Progress", WS_CHILD | WS_VISIBLE | WS_DISABLED, 0, 0,
                             0, 0, window, nullptr, instance, nullptr);
    object_ = new ProgressObject(child_);
    if (child_) SetWindowLongPtrW(child_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object_));
}

AccessibleProgress::~AccessibleProgress() {
    // Unless the window has gone with its parent already.
    if (child_ && IsWindow(child_) &&
        GetWindowLongPtrW(child_, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(object_)) {
        SetWindowLongPtrW(child_, GWLP_USERDATA, 0);
        DestroyWindow(child_);
    }
    object_->Disconnect();
    object_->Release();
}

void AccessibleProgress::BuildStarted() { announcements_.Started(); }

void AccessibleProgress::ShowProgress(int percent) {
    const auto told = announcements_.Progress(percent);
    object_->SetValue(announcements_.Value());
    if (told) TellValue();
}

void AccessibleProgress::CaptionSet(const std::string& caption) {
    announcements_.CaptionSet(caption);
}

// The caption tells the end; the value stays until the next build's first percentage.
void AccessibleProgress::ProgressEnded() {
    const auto ending = announcements_.Ended();
    object_->SetValue(announcements_.Value());
    if (ending.value) TellValue();
}

void AccessibleProgress::TellValue() {
    if (child_) NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, child_, OBJID_CLIENT, CHILDID_SELF);
}

LRESULT CALLBACK AccessibleProgress::Procedure(HWND child, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    auto* object = reinterpret_cast<ProgressObject*>(GetWindowLongPtrW(child, GWLP_USERDATA));
    switch (message) {
        case WM_GETOBJECT:
            if (object && static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT))
                return LresultFromObject(__uuidof(IAccessible), wParam, object);
            break;
        case WM_NCDESTROY:
            if (object) object->Disconnect();
            break;
        default:
            break;
    }
    return DefWindowProcW(child, message, wParam, lParam);
}

}  // namespace byteloom::win32
