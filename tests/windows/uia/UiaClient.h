// The client side of UI Automation's C API, as UIAutomationCore.dll exports it: a window's node,
// its properties and its neighbours. Debian's mingw-w64 has neither these declarations nor an
// import library for the DLL, so they are declared here (as Microsoft documents them) and the
// functions are looked up in the DLL when the reader starts.

#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

namespace ZemUia
{
DECLARE_HANDLE (HUIANODE);
DECLARE_HANDLE (HUIAPATTERNOBJECT);

using PropertyId = int;
using PatternId = int;

enum NavigateDirection
{
    NavigateDirection_Parent = 0,
    NavigateDirection_NextSibling = 1,
    NavigateDirection_PreviousSibling = 2,
    NavigateDirection_FirstChild = 3,
    NavigateDirection_LastChild = 4
};

enum TreeScope
{
    TreeScope_Element = 1,
    TreeScope_Children = 2,
    TreeScope_Descendants = 4,
    TreeScope_Subtree = 7
};

enum ConditionType
{
    ConditionType_True = 0,
    ConditionType_False = 1
};

enum AutomationElementMode
{
    AutomationElementMode_None = 0,
    AutomationElementMode_Full = 1
};

struct UiaCondition
{
    ConditionType conditionType;
};

struct UiaCacheRequest
{
    UiaCondition* viewCondition;
    TreeScope scope;
    PropertyId* properties;
    int propertyCount;
    PatternId* patterns;
    int patternCount;
    AutomationElementMode elementMode;
};

using UiaNodeFromHandleFn = HRESULT (WINAPI*) (HWND, HUIANODE*);
using UiaNodeReleaseFn = BOOL (WINAPI*) (HUIANODE);
using UiaGetPropertyValueFn = HRESULT (WINAPI*) (HUIANODE, PropertyId, VARIANT*);
using UiaNavigateFn = HRESULT (WINAPI*) (HUIANODE, NavigateDirection, UiaCondition*, UiaCacheRequest*,
                                         SAFEARRAY** requestedData, BSTR* treeStructure);
using UiaHUiaNodeFromVariantFn = HRESULT (WINAPI*) (VARIANT*, HUIANODE*);
using UiaGetPatternProviderFn = HRESULT (WINAPI*) (HUIANODE, PatternId, HUIAPATTERNOBJECT*);
using UiaPatternReleaseFn = BOOL (WINAPI*) (HUIAPATTERNOBJECT);
using UiaGetReservedNotSupportedValueFn = HRESULT (WINAPI*) (IUnknown**);

// The COM object a screen reader starts with; only asked whether it is there.
// {ff48dba4-60ef-4201-aa87-54103eef594e}
constexpr CLSID clsidCUIAutomation { 0xff48dba4, 0x60ef, 0x4201, { 0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e } };
// {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
constexpr IID iidIUIAutomation { 0x30cbe57d, 0xd9d0, 0x452a, { 0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee } };

// The identifiers read here, as UI Automation numbers them.
namespace Property
{
    constexpr PropertyId controlType = 30003, name = 30005, hasKeyboardFocus = 30008, isEnabled = 30010,
                         valueValue = 30045, rangeValueValue = 30047, toggleState = 30086;
}

namespace Pattern
{
    constexpr PatternId invoke = 10000, selection = 10001, value = 10002, rangeValue = 10003,
                        expandCollapse = 10005, window = 10009, selectionItem = 10010, text = 10014,
                        toggle = 10015, legacyIAccessible = 10018;
}
}
