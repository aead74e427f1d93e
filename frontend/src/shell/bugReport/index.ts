// The bug report: composed here, reviewed by the user, sent, saved or copied.
export { BUG_REPORT_MODAL, BugReportDialog } from "./BugReportDialog";
export { BugReportStore, type BugReportState } from "./BugReportStore";
export { composeReportText, describeEnvironment, type ReportAnswers } from "./report";
