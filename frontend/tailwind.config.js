/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  darkMode: "media",
  theme: {
    extend: {
      colors: {
        "desk-bg": "#E9ECE8",
        ink: "#1E2B32",
        muted: "#6F7B75",
        faint: "#9AA39E",
        line: "#DDE1DC",
        brand: { DEFAULT: "#1F6056", hover: "#174F47" },
        danger: "#B24C36",
        "tab-bg": "#E4E8E3",
        pressed: { DEFAULT: "#E1EBE6", text: "#174F47" },
      },
      fontFamily: {
        sans: ['"Yu Gothic UI"', '"Noto Sans JP"', '"Meiryo"', "sans-serif"],
      },
    },
  },
  plugins: [],
};
