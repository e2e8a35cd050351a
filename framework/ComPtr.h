// An owned COM interface pointer: one reference, released on every path.
#pragma once

#include <objbase.h>

#include <utility>

template <class T> class CComPtr {
  public:
    CComPtr() = default;
    // Takes a reference of its own: the caller keeps the one it holds.
    CComPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CComPtr(const CComPtr& other) : CComPtr(other.m_p) {}
    CComPtr(CComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~CComPtr() { Release(); }

    CComPtr& operator=(const CComPtr& other)
    {
        CComPtr(other).Swap(*this);
        return *this;
    }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        CComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    CComPtr& operator=(T* p)
    {
        CComPtr(p).Swap(*this);
        return *this;
    }

    void Release()
    {
        if (T* p = m_p) {
            m_p = nullptr;
            p->Release();
        }
    }
    // Adopts a reference the caller already owns.
    void Attach(T* p)
    {
        Release();
        m_p = p;
    }
    T* Detach() { return std::exchange(m_p, nullptr); }
    void Swap(CComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    // For out-parameters: drops what is held and gives the place to fill.
    T** Receive()
    {
        Release();
        return &m_p;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    operator T*() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    template <class Q> HRESULT QueryInterface(CComPtr<Q>& spOut) const
    {
        if (!m_p) {
            spOut.Release();
            return E_POINTER;
        }
        return m_p->QueryInterface(__uuidof(Q), spOut.ReceiveVoid());
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) const
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return m_p ? m_p->QueryInterface(riid, ppv) : E_POINTER;
    }

    HRESULT CoCreateInstance(REFCLSID clsid, DWORD dwClsContext = CLSCTX_INPROC_SERVER)
    {
        return ::CoCreateInstance(clsid, nullptr, dwClsContext, __uuidof(T), ReceiveVoid());
    }

  private:
    T* m_p = nullptr;
};
