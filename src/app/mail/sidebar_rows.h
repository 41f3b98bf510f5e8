// The sidebar's four sections: favourites, inboxes with their folders,
// saved filters and tags, with their rows' menus. UI thread only.
#pragma once

#include <cstdint>

#include "store/records.h"

namespace ostrel::app {

class AccountSetup;
class FolderDialogs;
class ImageCache;
class MailMenus;
class MainDialogs;
class MailOps;
class Services;
class SidebarRowsHost;

class SidebarRows {
 public:
  SidebarRows(Services& s, MailOps& ops, MailMenus& menus, FolderDialogs& folderDialogs, AccountSetup& accountSetup,
              ImageCache& images, MainDialogs& dialogs, SidebarRowsHost& host);
  SidebarRows(const SidebarRows&) = delete;
  SidebarRows& operator=(const SidebarRows&) = delete;

  // The four sections, in order; while the sidebar is built.
  void build();
  void favoriteRows();
  void inboxRows();
  void filterRows();
  void tagRows();
  // The account's row and, while unfolded, its folder rows.
  void accountRows(int64_t accountID);
  void folderRow(const store::Folder& f);
  // A tag not yet saved with the next palette colour.
  store::Tag newTag() const;

 private:
  // The list leaves a filter's or tag's view being deleted for the inboxes.
  void leaveDeletedView(const store::View& v);

  Services& s_;
  MailOps& ops_;
  MailMenus& menus_;
  FolderDialogs& folderDialogs_;
  AccountSetup& accountSetup_;
  ImageCache& images_;
  MainDialogs& dialogs_;
  SidebarRowsHost& host_;
};

}  // namespace ostrel::app
