// dlginit_fuzz.cpp - libFuzzer target: arbitrary bytes as a dialog's
// initialisation resource, each record's data as the link's tagged text,
// and the same bytes as a dialog template to walk.
// AddressSanitizer turns any read outside the input into a crash.

#include "afxdlginit.h"
#include "afxdlgtemplate.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static bool ParseRecord(void*, const AfxDlgInitRecord& rec)
{
    const char* pText = reinterpret_cast<const char*>(rec.pData);
    AfxLinkProps props;
    if (!AfxParseLinkProps(pText, rec.cbData, props))
        return false;
    if (props.bHasUrl) {
        size_t cch = AfxUtf8ToUtf16(props.url.psz, props.url.cb, NULL, 0);
        if (cch == size_t(-1))
            abort();                    // the whole text was valid, so its parts are
        wchar_t* psz = new wchar_t[cch + 1];
        if (AfxUtf8ToUtf16(props.url.psz, props.url.cb, psz, cch) != cch)
            abort();
        delete[] psz;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cb)
{
    // An exact-size copy, so that reading one byte too far is caught; from
    // malloc it is also aligned, as the template walk requires.
    uint8_t* pCopy = static_cast<uint8_t*>(malloc(cb != 0 ? cb : 1));
    memcpy(pCopy, pData, cb);
    AfxWalkDlgInit(pCopy, cb, ParseRecord, NULL);
    AfxDlgTemplateInfo info;
    if (AfxCheckDlgTemplate(pCopy, cb, &info)) {
        // Header, three one-WORD strings, and per item its header, class,
        // title and data count: no accepted template is shorter.
        size_t cbHead = info.bExtended ? 26 : 18;
        size_t cbItem = info.bExtended ? 24 : 18;
        if (cb < cbHead + 6 + info.cItems * (cbItem + 6))
            abort();
    }
    free(pCopy);
    return 0;
}
