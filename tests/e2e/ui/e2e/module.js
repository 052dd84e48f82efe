export const sample = "line one";
export const other = "åäö";
