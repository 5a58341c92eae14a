// The texts of the shared parts: common words, the page error panels, the
// password rule, dialogs and the built-in role names. Kept free of imports.

export const sharedZh = {
  common: {
    saved: "保存成功",
    loading: "正在加载...",
    enabled: "启用",
    language: "语言",
    languageNames: { zh: "中文", en: "English" },
    moduleBuilding: "该模块正在建设中。",
  },
  app: {
    pageErrorTitle: "页面渲染异常",
    pageErrorDescription: "当前页面遇到异常数据或组件错误，已阻止应用白屏。",
    moduleErrorTitle: "模块渲染异常",
    moduleErrorDescription: "当前模块数据格式异常，已阻止应用白屏。",
    retry: "重试",
    loadingModule: "正在加载模块...",
    loadingTitle: "Loading {{productName}}...",
    loadingDescription: "Please wait while we initialize the application",
  },
  passwordPolicy: {
    requirements: "强密码要求：至少 8 位，大小写、数字、特殊字符中至少 3 类。",
  },
  notifications: { confirm: "确认", cancel: "取消" },
  // The buttons of a dialog given no labels, in either language.
  dialog: { ok: "确定", cancel: "取消" },
  // Built-in role names; any other name shows unchanged.
  roles: { admin: "管理员", operator: "运维员", viewer: "只读用户" },
  // A permission by its name: a refusal, a disabled action's hint.
  permissions: { missing: "当前用户缺少“{{label}}”权限", needs: "需要“{{label}}”权限" },
};

export const sharedEn: typeof sharedZh = {
  common: {
    saved: "Saved",
    loading: "Loading...",
    enabled: "Enable",
    language: "Language",
    languageNames: { zh: "中文", en: "English" },
    moduleBuilding: "This module is being built.",
  },
  app: {
    pageErrorTitle: "The page failed to render",
    pageErrorDescription: "This page met unexpected data or a component error; the application was kept from going blank.",
    moduleErrorTitle: "The module failed to render",
    moduleErrorDescription: "This module's data has an unexpected format; the application was kept from going blank.",
    retry: "Retry",
    loadingModule: "Loading module...",
    loadingTitle: "Loading {{productName}}...",
    loadingDescription: "Please wait while we initialize the application",
  },
  passwordPolicy: {
    requirements:
      "Strong password requirements: at least 8 characters and at least 3 of uppercase, lowercase, number, and special character classes.",
  },
  notifications: { confirm: "Confirm", cancel: "Cancel" },
  dialog: { ok: "OK", cancel: "Cancel" },
  roles: { admin: "admin", operator: "operator", viewer: "viewer" },
  permissions: { missing: "You lack the permission “{{label}}”", needs: "Needs the permission “{{label}}”" },
};
