/*
 * Produces the SQL join text for one level of the container hierarchy. The text replaces what out
 * held, so a caller that needs several levels has to gather them itself, in rising order, because
 * each level refers to the alias of the one before.
 */
#include "kiv/store/ContainerJoin.h"

#include "kiv/foundation/CStdStr.h"
#include "kiv/foundation/StringCompareNoCase.h"


bool isVirtualPathName(const std::wstring& name) { return equalsNoCase(name, L"virtualPath"); }

void buildContainerJoinClause(std::wstring& out, const int* level, bool flatten)
{
    out.clear();
    const int l = level ? *level : 0;
    CStdStr<wchar_t> part;
    // Level 0, also used for a null pointer, opens the FROM list; level 2 joins c2 where
    // c2.ParentID=c1.ContainerID.
    if (l != 0)
        part.Format(L"LEFT JOIN Containers AS c%d ON (c%d.ParentID=c%d.ContainerID AND c%d.PropNameID=c%d.PropNameID "
                    L"AND c%d.MediatypeID=c%d.MediatypeID ) \n",
                    l, l, l - 1, l, l - 1, l, l - 1);
    else
        part.Format(L"Containers AS c%d \n", l);
    out += part;
    part.Format(L"LEFT JOIN PropValue AS pv%d ON (pv%d.PropValueID=c%d.PropValueID) \n", l, l, l);
    out += part;
    part.Format(L"LEFT JOIN ContainerMap AS cm%d ON (cm%d.Flatten=%d AND cm%d.ContainerID=c%d.ContainerID) "
                L"\t\t\t\t\t\t\t\t"
                L"LEFT JOIN Mediums AS m%d ON (cm%d.MediumId=m%d.MediumId AND m%d.Available!=0) "
                L"\t\t\t\t\t\t\t\t\n",
                l, l, flatten ? 1 : 0, l, l, l, l, l, l);
    out += part;
}
