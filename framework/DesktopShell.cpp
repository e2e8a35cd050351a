/*
 * Walks from the shell's list of open windows to the desktop window, and from there through its
 * view to the shell's automation object, which is then asked to do the launch. Each interface
 * comes from the one before it, so the first failure ends the walk with false before anything has
 * been started.
 */
#include "framework/DesktopShell.h"

#include <windows.h>
#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include "framework/ComPtr.h"
#include "framework/Variant.h"

bool ShellExecuteFromDesktop(const wchar_t* pszFile, const wchar_t* pszArgs)
{
    if (!pszFile || !*pszFile)
        return false;
    try {
        CComPtr<IShellWindows> spWindows;
        if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                    spWindows.ReceiveVoid())) ||
            !spWindows)
            return false;
        CVariant location, root;
        location.SetInt(CSIDL_DESKTOP);
        LONG hwnd = 0;
        CComPtr<IDispatch> spDesktop;
        // Only S_OK passes: S_FALSE is a success code too, and FAILED would let it through.
        // SWFO_NEEDDISPATCH asks for the desktop's IDispatch, where the walk below begins.
        if (spWindows->FindWindowSW(location.Get(), root.Get(), SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH,
                                    spDesktop.Receive()) != S_OK ||
            !spDesktop)
            return false;

        CComPtr<IServiceProvider> spProvider;
        CComPtr<IShellBrowser> spBrowser;
        CComPtr<IShellView> spView;
        CComPtr<IDispatch> spBackground;
        CComPtr<IShellFolderViewDual> spFolderView;
        CComPtr<IDispatch> spApplication;
        CComPtr<IShellDispatch2> spShell;
        // The || chain runs left to right and stops at the first failure, so a pointer is used
        // only after the step that fills it.
        if (FAILED(spDesktop->QueryInterface(IID_IServiceProvider, spProvider.ReceiveVoid())) ||
            FAILED(
                spProvider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, spBrowser.ReceiveVoid())) ||
            !spBrowser || FAILED(spBrowser->QueryActiveShellView(spView.Receive())) || !spView ||
            FAILED(spView->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, spBackground.ReceiveVoid())) ||
            !spBackground ||
            FAILED(spBackground->QueryInterface(IID_IShellFolderViewDual, spFolderView.ReceiveVoid())) ||
            FAILED(spFolderView->get_Application(spApplication.Receive())) || !spApplication ||
            FAILED(spApplication->QueryInterface(IID_IShellDispatch2, spShell.ReceiveVoid())) || !spShell)
            return false;

        CBstr file(pszFile);
        // Variants left unset stand for omitted arguments: dir and operation on each call, args
        // when pszArgs is null or empty.
        CVariant args, dir, operation, show;
        if (pszArgs && *pszArgs)
            args.SetText(pszArgs);
        show.SetInt(SW_SHOWNORMAL);
        return SUCCEEDED(spShell->ShellExecute(file, *args, *dir, *operation, *show));
    } catch (...) {
        return false; // out of memory
    }
}
