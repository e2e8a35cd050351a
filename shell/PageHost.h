// What the main dialog needs of its embedded browser and of the page shown in it. The
// browser hosting implements it with the WebBrowser control (control 1001 of the
// dialog) and the page-script caller; the tests use a double.
//
// Everything here runs on the window thread.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>

#include "framework/String.h"

class INavigationSink {
  public:
    // Before every navigation of the browser (the top page and each frame), with the
    // URL as the browser gives it; true cancels the navigation.
    virtual bool OnBeforeNavigate2(const wchar_t* pszUrl) = 0;

  protected:
    ~INavigationSink() = default;
};

class IPageHost {
  public:
    virtual ~IPageHost() = default;

    // Binds the host to the dialog's control; navigation events go to the sink.
    virtual bool Attach(HWND hDialog, int nControlId, INavigationSink* pSink) = 0;
    // Places the browser over the rectangle (client coordinates), at the top of its siblings.
    virtual void Place(const RECT& rc) = 0;
    virtual bool Navigate(const CString& strUrl) = 0;
    // Binds the browser's current document to the script caller; false when there is none.
    virtual bool BindDocument() = 0;
    // Calls the page function of the bound document with the texts as its arguments, in
    // order; false when no document is bound, the page has no such function or the call
    // failed.
    virtual bool CallPageFunction(const CString& strName, const CStringArray& args) = 0;
    // The window is going away: releases the document and every reference into the
    // browser (before OLE is shut down); no call after this one reaches a page.
    virtual void Detach() = 0;
};

// The program's page host: the browser's, or the one a benchmark build of the program
// puts in its place (set before the application starts; null: the browser's).
std::unique_ptr<IPageHost> CreatePageHost();
using PageHostFactory = std::unique_ptr<IPageHost> (*)();
void SetPageHostFactory(PageHostFactory pfnFactory);
