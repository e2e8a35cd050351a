// The update package's signature check on the signed test packages: each way of getting
// a program past it is refused by exactly one of its three checks, which the facts of
// the trust check show; and the verdict on given facts.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "checks/state/Edition.h"
#include "checks/system/CodeSignature.h"
#include "framework/String.h"
#include "update/UpdateFixture.h"

namespace {

// Both sides of a comparison go through these names, so a failed expectation prints words instead
// of enumerator numbers.
const char* VerdictName(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::Trusted:
        return "trusted";
    case SignatureVerdict::SystemRefused:
        return "refused by the system";
    case SignatureVerdict::ChainNotTrusted:
        return "chain not trusted";
    case SignatureVerdict::OtherPublisher:
        return "another publisher";
    }
    return "?";
}

// The facts of one package, read as the update reads them: over a handle that shares
// reading only.
CSignatureFacts FactsOf(const std::string& name)
{
    // The path is built narrow but ReadSignatureFacts takes it wide, so it is converted with the
    // ANSI code page.
    const std::wstring path = WideFromNarrow(PackagePath(name).c_str(), CP_ACP);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // An ASSERT needs a function returning void, so a failed open is recorded here and the
    // function carries on; that is why the close below is guarded.
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << name;
    const CSignatureFacts facts = ReadSignatureFacts(h, path);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return facts;
}

// Judges against the publisher constants of the edition under test, so the signed packages have to
// carry exactly that O and CN.
SignatureVerdict VerdictOf(const CSignatureFacts& facts)
{
    return JudgeSignature(facts, EDITION_UPDATE_PUBLISHER_O, EDITION_UPDATE_PUBLISHER_CN);
}

class PackageSignature : public ::testing::Test {
  protected:
    // One CA serves the whole suite: it enters the root store before the first test, and deleting
    // the object afterwards takes it out again through the destructor.
    static void SetUpTestSuite() { s_pRootCa = new CTestRootCa; }
    static void TearDownTestSuite()
    {
        delete s_pRootCa;
        s_pRootCa = nullptr;
    }
    // A fatal failure here keeps the test body from running. Without the CA the properly signed
    // packages would fail too, and the forgeries would be refused for the wrong reason.
    void SetUp() override { ASSERT_TRUE(s_pRootCa->Installed()) << "the test CA is not in the root store"; }

    static CTestRootCa* s_pRootCa;
};

CTestRootCa* PackageSignature::s_pRootCa = nullptr;

} // namespace

TEST_F(PackageSignature, EachForgeryFailsExactlyOneCheck)
{
    // Held as std::wstring so that the == further down compares text and not pointers.
    const std::wstring kPublisherO = EDITION_UPDATE_PUBLISHER_O;
    const std::wstring kPublisherCN = EDITION_UPDATE_PUBLISHER_CN;
    // The three flags are the facts expected of the package, and the verdict follows from them.
    // For tampered.exe the chain and the publisher still pass and the trust answer alone fails,
    // which gives SystemRefused; foreign.exe passes the first two and fails on the names, which
    // gives OtherPublisher.
    const struct {
        const char* package;
        SignatureVerdict verdict;
        bool trustPasses;     // WinVerifyTrust answers 0
        bool chainPasses;     // the signer's chain has no error
        bool publisherPasses; // the signer's O and CN are the publisher's
    } cases[] = {
        {"signed.exe", SignatureVerdict::Trusted, true, true, true},
        {"unsigned.exe", SignatureVerdict::SystemRefused, false, false, false},
        {"tampered.exe", SignatureVerdict::SystemRefused, false, true, true},
        // Only the publisher check tells a certificate of the same CA for someone else.
        {"foreign.exe", SignatureVerdict::OtherPublisher, true, true, false},
        // Wine's WinVerifyTrust accepts these two (Windows' refuses them too); the chain
        // status is what tells.
        {"selfsigned.exe", SignatureVerdict::ChainNotTrusted, true, false, true},
        {"otherca.exe", SignatureVerdict::ChainNotTrusted, true, false, true},
    };
    for (const auto& c : cases) {
        const CSignatureFacts facts = FactsOf(c.package);
        // One side is wrapped in std::string so that the names are compared by content.
        EXPECT_EQ(VerdictName(c.verdict), std::string(VerdictName(VerdictOf(facts)))) << c.package;
        EXPECT_EQ(c.trustPasses, facts.lTrust == ERROR_SUCCESS)
            << c.package << ": WinVerifyTrust 0x" << std::hex << facts.lTrust;
        // A package without a signer has no chain or names to compare, so unsigned.exe stops here
        // if none is reported. Where trust is expected to pass, a missing signer is itself a
        // failure and cannot skip the comparisons.
        if (c.trustPasses || facts.bSigner) {
            EXPECT_TRUE(facts.bSigner) << c.package;
            EXPECT_EQ(c.chainPasses, facts.dwChainStatus == CERT_TRUST_NO_ERROR)
                << c.package << ": chain status 0x" << std::hex << facts.dwChainStatus;
            EXPECT_EQ(c.publisherPasses,
                      facts.strOrganization == kPublisherO && facts.strCommonName == kPublisherCN)
                << c.package << ": " << NarrowFromWide(facts.strCommonName.c_str(), CP_ACP).str();
        }
    }
}

TEST(SignatureVerdict, AllThreeChecksMustPass)
{
    // The starting point that passes all checks. Most rows below spoil one fact of it; the others
    // change the publisher it is compared with.
    CSignatureFacts good;
    good.lTrust = ERROR_SUCCESS;
    good.bSigner = true;
    good.dwChainStatus = CERT_TRUST_NO_ERROR;
    good.strOrganization = L"Publisher Co";
    good.strCommonName = L"Publisher Signing";
    // Lambdas without captures convert to the plain function pointer held in the table. The name
    // rows fix an exact match: "Publisher Co Ltd" is not accepted for "Publisher Co", nor
    // "publisher signing" for "Publisher Signing". An empty name does not match an empty
    // publisher, and null publisher names are refused.
    const struct {
        const char* what;
        void (*change)(CSignatureFacts&);
        const wchar_t* o;
        const wchar_t* cn;
        SignatureVerdict verdict;
    } cases[] = {
        {"all good", [](CSignatureFacts&) {}, L"Publisher Co", L"Publisher Signing",
         SignatureVerdict::Trusted},
        {"bad digest", [](CSignatureFacts& f) { f.lTrust = TRUST_E_BAD_DIGEST; }, L"Publisher Co",
         L"Publisher Signing", SignatureVerdict::SystemRefused},
        {"no signer in the state", [](CSignatureFacts& f) { f.bSigner = false; }, L"Publisher Co",
         L"Publisher Signing", SignatureVerdict::ChainNotTrusted},
        {"expired chain", [](CSignatureFacts& f) { f.dwChainStatus = CERT_TRUST_IS_NOT_TIME_VALID; },
         L"Publisher Co", L"Publisher Signing", SignatureVerdict::ChainNotTrusted},
        {"other organisation", [](CSignatureFacts& f) { f.strOrganization = L"Publisher Co Ltd"; },
         L"Publisher Co", L"Publisher Signing", SignatureVerdict::OtherPublisher},
        {"other common name", [](CSignatureFacts& f) { f.strCommonName = L"publisher signing"; },
         L"Publisher Co", L"Publisher Signing", SignatureVerdict::OtherPublisher},
        {"no common name against an empty publisher", [](CSignatureFacts& f) { f.strCommonName.clear(); },
         L"Publisher Co", L"", SignatureVerdict::OtherPublisher},
        {"a missing publisher", [](CSignatureFacts&) {}, nullptr, nullptr, SignatureVerdict::OtherPublisher},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so one row's change does not carry over into the next.
        CSignatureFacts facts = good;
        c.change(facts);
        EXPECT_EQ(VerdictName(c.verdict), std::string(VerdictName(JudgeSignature(facts, c.o, c.cn))))
            << c.what;
    }
}
