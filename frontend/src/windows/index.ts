// Windows and tabs: the tab bar and its fixed tabs.
export { FixedTab, type FixedTabProps } from "./FixedTab";
export { TabBar, type TabBarProps } from "./TabBar";
